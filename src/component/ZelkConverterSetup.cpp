// The option records and the job set-up from them.
#include "ZelkConverter.h"

size_t FixedTextLength(const std::string& S, size_t Max) {
    return S.size() < Max ? S.size() : Max;
}
void InitInputOptions(TInputOptions& R) {
    R = TInputOptions{};
}
void InitOutputOptions(TOutputOptions& R) {
    R = TOutputOptions{};
}
void TFFmpeg::SetInputOptions(const TInputOptions& R) {
    InputOptions = R;
}
void TFFmpeg::SetOutputOptions(const TOutputOptions& R) {
    OutputOptions = R;
}
void TFFmpeg::ResetInputOptions() {
    InitInputOptions(InputOptions);
}
void TFFmpeg::ResetOutputOptions() {
    InitOutputOptions(OutputOptions);
}
void TFFmpeg::ApplyOptionText(const std::string&) {
    throw Exception("not built yet");
}
int TCustomFFmpegVCL::AddJob(const std::string&, TInputOptions*) {
    throw Exception("not built yet");
}
bool TCustomFFmpegVCL::SetJobOutput(int, const std::string&, TOutputOptions*) {
    throw Exception("not built yet");
}
int64_t LocalDateTimeToUnix(TDateTime) {
    throw Exception("not built yet");
}
void ParsePTSPeriods(TCustomFFmpeg&, const std::string&) {
    throw Exception("not built yet");
}
void ApplyOutputOptions(TCustomFFmpeg&, const TOutputOptions&) {
    throw Exception("not built yet");
}
void ApplyTargetOptions(TCustomFFmpeg&, const TOutputOptions&) {
    throw Exception("not built yet");
}
