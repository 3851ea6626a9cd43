#pragma once
// An ordered list of texts with optional "name=value" access.
#include <string>
#include <vector>

class TStringList {
  public:
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
    std::string& operator[](int Index) { return FItems.at(static_cast<size_t>(Index)); }
    int Add(const std::string& S);
    void Insert(int Index, const std::string& S);
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::string& S) const;
    // Lines separated by LF or CR LF; the text of the list ends each line with LF.
    std::string Text() const;
    void SetText(const std::string& Text);
    // The part before the first '=' of line Index, and the part behind it.
    std::string Names(int Index) const;
    std::string ValueFromIndex(int Index) const;
    std::string Values(const std::string& Name) const;
    const std::vector<std::string>& Items() const { return FItems; }

  private:
    std::vector<std::string> FItems;
};
