/*
 * Gives the option suites an EngineOptionsTest fixture. SetUp loads the media libraries, forces
 * the decimal separator to '.', builds a TCustomFFmpeg and calls InitContexts; TearDown destroys
 * the engine and then restores the separator. Tests feed "name=value" lines through Apply into
 * ParseOption. CaptureLog routes the engine's OnLog into Logs, which Logged and LoggedPrefix
 * search. Video, Audio and OptInt read the prepared option contexts and their values back. The
 * free helpers allocate a codec context by encoder or decoder name, or an output context by format
 * name, each in its owning pointer type.
 */
#pragma once
// A prepared engine (libraries loaded, option contexts made) and small readers for the option suites.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpeg.h"
#include "MyUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct TLogLine {
    int Level;
    std::string Msg;
};

class EngineOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        // The locale's separator is kept so TearDown can put it back after the test has run with
        // '.'.
        SavedSeparator = DecimalSeparator;
        DecimalSeparator = '.';
        E = std::make_unique<TCustomFFmpeg>();
        E->InitContexts();
    }
    void TearDown() override {
        // The engine goes first, so nothing it does on destruction runs with the restored
        // separator.
        E.reset();
        DecimalSeparator = SavedSeparator;
    }

    // Lines as the component hands them over: the name before the first "=", the value after it.
    void Apply(const std::string& Line) {
        std::string value = Line;
        // Only the first "=" splits, so "vf=scale=320:240" gives the name "vf" and the value
        // "scale=320:240".
        std::string name = TakeToken(value, "=", true);
        E->ParseOption(name, value);
    }
    void Apply(std::initializer_list<std::string> Lines) {
        for (const auto& l : Lines) Apply(l);
    }
    void CaptureLog() {
        E->OnLog = [this](TCustomFFmpeg*, int Level, const std::string& Msg) {
            Logs.push_back({Level, Msg});
        };
    }
    bool Logged(int Level, const std::string& Msg) const {
        for (const auto& l : Logs)
            if (l.Level == Level && l.Msg == Msg) return true;
        return false;
    }

    bool LoggedPrefix(const std::string& Prefix) const {
        for (const auto& l : Logs)
            if (l.Msg.rfind(Prefix, 0) == 0) return true;
        return false;
    }

    AVCodecContext* Video() const {
        return TCustomFFmpegTestPeer::CodecOptionContexts(*E)[AVMEDIA_TYPE_VIDEO].get();
    }
    AVCodecContext* Audio() const {
        return TCustomFFmpegTestPeer::CodecOptionContexts(*E)[AVMEDIA_TYPE_AUDIO].get();
    }
    static int64_t OptInt(void* Obj, const char* Name, int SearchFlags = 0) {
        // The value stays -1 when av_opt_get_int fails, and the failure is also recorded against
        // the option's name.
        int64_t v = -1;
        EXPECT_GE(lav::av_opt_get_int(Obj, Name, SearchFlags, &v), 0) << Name;
        return v;
    }
    // The pending private option's value, or "" when there is none.
    static std::string Pending(const std::vector<TPendingOption>& List, const std::string& Name) {
        std::string v;
        // There is no break, so when a name repeats the last entry's value wins.
        for (const auto& p : List)
            if (p.Name == Name) v = p.Value;
        return v;
    }

    std::unique_ptr<TCustomFFmpeg> E;
    std::vector<TLogLine> Logs;
    char SavedSeparator = '.';
};

// A codec context of the named encoder or decoder, freed with the test.
inline CodecContextPtr NewCodecContext(const char* Name, bool Encoder) {
    const AVCodec* c =
        Encoder ? lav::avcodec_find_encoder_by_name(Name) : lav::avcodec_find_decoder_by_name(Name);
    // EXPECT rather than ASSERT: an unknown codec fails the test, but the helper still returns an
    // empty pointer instead of aborting.
    EXPECT_NE(c, nullptr) << Name;
    return CodecContextPtr(c ? lav::avcodec_alloc_context3(c) : nullptr);
}

inline OutputContextPtr NewOutputContext(const char* Format) {
    AVFormatContext* oc = nullptr;
    EXPECT_GE(lav::avformat_alloc_output_context2(&oc, nullptr, Format, nullptr), 0) << Format;
    return OutputContextPtr(oc);
}
