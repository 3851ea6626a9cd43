// The component and its job queue.
#include "ZelkConverter.h"

namespace {
[[noreturn]] void NotYet() {
    throw Exception("not built yet");
}
} // namespace

class TComponentLock {};

TFFmpeg::TFFmpeg() : FProbe(std::make_unique<TAVProbe>()) {}
TFFmpeg::~TFFmpeg() {
    StopAndWait();
}

TFFmpegList::TFFmpegList(TComponentLock* Lock) : FLock(Lock) {}
TFFmpegList::~TFFmpegList() = default;
TFFmpeg* TFFmpegList::GetItem(int) const {
    NotYet();
}
int TFFmpegList::GetCount() const {
    return static_cast<int>(FItems.size());
}
int TFFmpegList::Add(std::unique_ptr<TFFmpeg>) {
    NotYet();
}
TFFmpeg* TFFmpegList::FindByThreadID(uint64_t) const {
    return nullptr;
}
void TFFmpegList::Delete(int) {
    NotYet();
}
void TFFmpegList::Clear() {
    FItems.clear();
}

TCustomFFmpegVCL::TCustomFFmpegVCL(QObject* AOwner, bool Designing)
    : QObject(AOwner), FDesigning(Designing), FProbe(std::make_unique<TAVProbe>()),
      FJobs(std::make_unique<TFFmpegList>(nullptr)) {}
TCustomFFmpegVCL::~TCustomFFmpegVCL() = default;
bool TCustomFFmpegVCL::LoadLibraries(const std::string&, bool) {
    NotYet();
}
void TCustomFFmpegVCL::UnloadLibraries() {
    NotYet();
}
void TCustomFFmpegVCL::RemoveJob(int) {
    NotYet();
}
void TCustomFFmpegVCL::ClearJobs() {
    NotYet();
}
void TCustomFFmpegVCL::Start(int) {
    NotYet();
}
void TCustomFFmpegVCL::Stop() {
    NotYet();
}
void TCustomFFmpegVCL::Pause() {
    NotYet();
}
void TCustomFFmpegVCL::Resume() {
    NotYet();
}
void TCustomFFmpegVCL::SetLogLevel(TLogLevel Value) {
    FLogLevel = Value;
}
void TCustomFFmpegVCL::SetProgressInterval(int Value) {
    FProgressInterval = Value < 100 ? 100 : Value;
}
std::string TCustomFFmpegVCL::GetVersion() const {
    return "2.2a";
}
TBeforeHookEvent TCustomFFmpegVCL::OnBeforeHook() const {
    return FOnBeforeHook;
}
void TCustomFFmpegVCL::SetOnBeforeHook(TBeforeHookEvent H) {
    FOnBeforeHook = std::move(H);
}
TCustomHookEvent TCustomFFmpegVCL::OnCustomHook() const {
    return FOnCustomHook;
}
void TCustomFFmpegVCL::SetOnCustomHook(TCustomHookEvent H) {
    FOnCustomHook = std::move(H);
}
TLogEvent TCustomFFmpegVCL::OnLog() const {
    return FOnLog;
}
void TCustomFFmpegVCL::SetOnLog(TLogEvent H) {
    FOnLog = std::move(H);
}
TProgressEvent TCustomFFmpegVCL::OnProgress() const {
    return FOnProgress;
}
void TCustomFFmpegVCL::SetOnProgress(TProgressEvent H) {
    FOnProgress = std::move(H);
}
TTerminateEvent TCustomFFmpegVCL::OnTerminate() const {
    return FOnTerminate;
}
void TCustomFFmpegVCL::SetOnTerminate(TTerminateEvent H) {
    FOnTerminate = std::move(H);
}
TExceptionHook TCustomFFmpegVCL::ExceptionHook() const {
    return FExceptionHook;
}
void TCustomFFmpegVCL::SetExceptionHook(TExceptionHook H) {
    FExceptionHook = std::move(H);
}
void TCustomFFmpegVCL::DoBeforeHook(TCustomFFmpeg*, int64_t, THookAction&) {
    NotYet();
}
void TCustomFFmpegVCL::DoCustomHook(TCustomFFmpeg*, TBitmap*, int, int64_t, bool&, bool&) {
    NotYet();
}
void TCustomFFmpegVCL::DoLog(TCustomFFmpeg*, int, const std::string&) {
    NotYet();
}
void TCustomFFmpegVCL::DoProgress(TCustomFFmpeg*, int, int, int, float, float, int64_t, int) {
    NotYet();
}
void TCustomFFmpegVCL::DoTerminate(TCustomFFmpeg*) {
    NotYet();
}
void TCustomFFmpegVCL::StartNext() {
    NotYet();
}
void TCustomFFmpegVCL::StartTimerFired(QTimer*) {
    NotYet();
}
void TCustomFFmpegVCL::StartJob(int) {
    NotYet();
}
void TCustomFFmpegVCL::CheckNotInOwnEvent(const char*) const {}
void TCustomFFmpegVCL::PassOnHandlerException(std::exception_ptr E) {
    std::rethrow_exception(E);
}
void TCustomFFmpegVCL::BindJobEvents(TFFmpeg&) {}
