#pragma once
// What the tests read and write of a job beyond its public face: the records of its files, the codecs
// its run holds open, the library option state, the run's counts, its frame-hook stage, and the
// stand-ins for set-up and the run's end that a test job uses.
#include "FFmpeg.h"
#include "FFmpegHook.h"
#include "FFmpegRun.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TCustomFFmpegTestPeer {
  public:
    // ---- the job's files; an index the job has no file of answers empty, or 0 ----
    static const AVFormatContext* OutputContext(const TCustomFFmpeg& E, int Index) {
        return E.HasOutput(Index) ? E.JobOutput(Index).Context.get() : nullptr;
    }
    // Per stream of input File: the decoder context made when the file was opened.
    static const std::vector<TInputStreamCodec>& InputStreamCodecs(const TCustomFFmpeg& E, int File) {
        static const std::vector<TInputStreamCodec> None;
        return E.HasInput(File) ? E.JobInput(File).Codecs : None;
    }
    // The time offset the run adds to input File's times, in microseconds.
    static int64_t InputTimeOffset(const TCustomFFmpeg& E, int File) {
        return E.HasInput(File) ? E.JobInput(File).TsOffset : 0;
    }
    // Per stream of input File, its time stamp scale (0: none); for the next input (File is the count
    // of inputs), the scales given for it so far.
    static const std::vector<double>& InputTsScales(const TCustomFFmpeg& E, int File) {
        static const std::vector<double> None;
        if (File == E.InputCount()) return E.FState->NextInputTsScales;
        return E.HasInput(File) ? E.JobInput(File).TsScales : None;
    }
    // Per stream of output File: what the stream builders made.
    static const std::vector<TOutputStreamCodec>& OutputStreamCodecs(const TCustomFFmpeg& E, int File) {
        static const std::vector<TOutputStreamCodec> None;
        return E.HasOutput(File) ? E.JobOutput(File).Codecs : None;
    }
    // Per stream of output File: the bitstream filter chain that stream took when it was created.
    static const std::vector<std::string>& BitstreamFilters(const TCustomFFmpeg& E, int File) {
        static const std::vector<std::string> None;
        return E.HasOutput(File) ? E.JobOutput(File).BitstreamFilters : None;
    }
    // Packets the run has handed to output Index's muxer.
    static int64_t OutputPacketCount(const TCustomFFmpeg& E, int Index) {
        return E.HasOutput(Index) ? E.JobOutput(Index).PacketCount : 0;
    }
    // Codecs the run has opened and not closed yet.
    static size_t OpenEncoderCount(const TCustomFFmpeg& E) {
        size_t open = 0;
        for (const auto& ost : E.FState->Run.OutputStreams) open += ost->EncoderOpen.IsOpen();
        return open;
    }
    static size_t OpenDecoderCount(const TCustomFFmpeg& E) {
        size_t open = 0;
        for (const auto& ist : E.FState->Run.InputStreams) open += ist->DecoderOpen.IsOpen();
        return open;
    }
    // The codec thread count of each decoder, then each encoder, the run holds open, with its media
    // type, as the libraries left them once open.
    static std::vector<std::pair<int, int>> OpenCodecThreads(const TCustomFFmpeg& E) {
        std::vector<std::pair<int, int>> threads;
        for (const auto& ist : E.FState->Run.InputStreams)
            if (ist->DecoderOpen.IsOpen())
                threads.emplace_back(ist->Decoder->codec_type, ist->Decoder->thread_count);
        for (const auto& ost : E.FState->Run.OutputStreams)
            if (ost->EncoderOpen.IsOpen())
                threads.emplace_back(ost->Encoder->codec_type, ost->Encoder->thread_count);
        return threads;
    }
    // The job holds Inputs and Outputs records without a file (the lists are cut or grown to these
    // counts), for what the counts alone decide.
    static void PretendFileCounts(TCustomFFmpeg& E, int Inputs, int Outputs) {
        E.FState->Inputs.resize(static_cast<size_t>(Inputs));
        for (auto& input : E.FState->Inputs)
            if (!input) input = std::make_unique<TJobInput>();
        E.FState->Outputs.resize(static_cast<size_t>(Outputs));
        for (auto& output : E.FState->Outputs)
            if (!output) output = std::make_unique<TJobOutput>();
    }
    // Opened, an input opened elsewhere, becomes the next input, without decoders or time offset; it is
    // closed with the job.
    static void AdoptOpenedInput(TCustomFFmpeg& E, AVFormatContext* Opened) {
        auto input = std::make_unique<TJobInput>();
        input->Context.reset(Opened);
        E.FState->Inputs.push_back(std::move(input));
    }
    // Stands in for set-up: makes the regular file Path and keeps it for output Index, one the job
    // holds, as AddOutputFile does, so the job writes and removes only that file. The result as
    // TOutputFile::Make gives it.
    static int KeepOutputFile(TCustomFFmpeg& E, int Index, const std::string& Path) {
        return E.JobOutput(Index).File.Make(Path);
    }

    // Stream Stream of input File, as the job opened it; a test may change it before the run's set-up.
    static AVStream* InputStream(TCustomFFmpeg& E, int File, int Stream) {
        return E.JobInput(File).Context->streams[Stream];
    }

    // ---- the run ----
    // The first steps of a run's set-up: its tables are built and each copied stream is prepared, nothing
    // is opened. The job keeps the tables until it is released.
    static void PrepareCopies(TCustomFFmpeg& E) {
        E.BuildInputTables();
        E.BuildOutputTables();
        for (const auto& ost : E.FState->Run.OutputStreams)
            if (E.JobOutput(ost->FileIndex).Codecs[static_cast<size_t>(ost->Index)].StreamCopy)
                E.PrepareStreamCopy(*ost, *E.FState->Run.InputStreams[static_cast<size_t>(ost->SourceIndex)]);
    }
    // The run's output streams, once its tables are built.
    static const std::vector<std::unique_ptr<TOutputStream>>& RunOutputStreams(const TCustomFFmpeg& E) {
        return E.FState->Run.OutputStreams;
    }
    // Marks the end of the run as the loop does.
    static void SetFinished(TCustomFFmpeg& E, bool Value) { E.SetFinished(Value); }
    // Seam runs on the job's thread between the two marks of its end, each time the end is reported.
    static void SetBetweenEndMarks(TCustomFFmpeg& E, std::function<void()> Seam) {
        E.FBetweenEndMarks = std::move(Seam);
    }
    static int FramesDuplicated(const TCustomFFmpeg& E) { return E.FramesDuplicated; }
    static int FramesDropped(const TCustomFFmpeg& E) { return E.FramesDropped; }

    // ---- the library option state ----
    static const std::vector<std::string>& OptionNames(const TCustomFFmpeg& E) { return E.OptionNames; }
    static const std::array<CodecContextPtr, CODEC_TYPE_COUNT>& CodecOptionContexts(const TCustomFFmpeg& E) {
        return E.CodecOptionContexts;
    }
    static const FormatContextPtr& FormatOptionContext(const TCustomFFmpeg& E) {
        return E.FormatOptionContext;
    }
    static const std::vector<std::pair<std::string, std::string>>&
    ScalerOptionValues(const TCustomFFmpeg& E) {
        return E.ScalerOptionValues;
    }
    static int ScalerOptionFlags(const TCustomFFmpeg& E) { return E.ScalerOptionFlags(); }
    static const std::vector<TPendingOption>& PendingCodecOptions(const TCustomFFmpeg& E) {
        return E.PendingCodecOptions;
    }
    static const std::vector<TPendingOption>& PendingFormatOptions(const TCustomFFmpeg& E) {
        return E.PendingFormatOptions;
    }
    template <class TContext, class TTemplate>
    static void SetContextOptions(TCustomFFmpeg& E, TContext Context, const TTemplate* Template, int Flags) {
        E.SetContextOptions(Context, Template, Flags);
    }

    // ---- option parsing ----
    static bool FindCodecId(TCustomFFmpeg& E, const char* Name, int CodecType, AVCodecID& CodecId,
                            bool Encoder) {
        return E.FindCodecId(Name, CodecType, CodecId, Encoder);
    }
    static std::vector<std::string> SplitVideoHookText(const std::string& Text) {
        return TCustomFFmpeg::SplitVideoHookText(Text);
    }

    // ---- the frame-hook stage ----
    static const TFrameHookStage& HookStage(const TCustomFFmpeg& E) { return E.FState->Hook; }
    static void SetHookRangeIndex(TFrameHookStage& Stage, int Index) { Stage.FRangeIndex = Index; }
};
