/*
 * Keeps an ordered vector of text lines. Text and SetText convert between the list and one block
 * of text, and Names, ValueFromIndex and Values read each line as name=value, split at its first
 * '='. Out-of-range indexes are handled differently by each method: Insert clamps them, Delete
 * ignores them, and operator[] raises std::out_of_range.
 */
#include "StringList.h"

int TStringList::Add(const std::string& S) {
    FItems.push_back(S);
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& S) {
    // An index outside 0..Count appends, so on a three-line list Insert(-1, s) and Insert(99, s)
    // both put s at index 3.
    if (Index < 0 || Index > Count()) Index = Count();
    FItems.insert(FItems.begin() + Index, S);
}

void TStringList::Delete(int Index) {
    if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
}

int TStringList::IndexOf(const std::string& S) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)] == S) return i;
    return -1;
}

std::string TStringList::Text() const {
    std::string t;
    for (const auto& s : FItems) t += s + "\n";
    return t;
}

void TStringList::SetText(const std::string& Text) {
    FItems.clear();
    std::string line;
    for (size_t i = 0; i < Text.size(); ++i) {
        char c = Text[i];
        if (c == '\r' || c == '\n') {
            FItems.push_back(line);
            line.clear();
            // A CR followed by LF ends one line, not two: "a\r\nb" gives "a","b", while "a\r\rb"
            // gives "a","","b".
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // A last line without a terminator is kept, but an empty remainder is not, so SetText(Text())
    // gives back the same lines whenever no line holds CR or LF.
    if (!line.empty()) FItems.push_back(line);
}

std::string TStringList::Names(int Index) const {
    const std::string& s = (*this)[Index];
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int Index) const {
    const std::string& s = (*this)[Index];
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStringList::Values(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Names(i) == Name) return ValueFromIndex(i);
    return std::string();
}
