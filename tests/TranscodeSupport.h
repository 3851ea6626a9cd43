#pragma once
// Helpers of the transcoding suites: what ffprobe reads of a file's streams, option lines applied to
// a job as the component hands them over, and small audio and picture fixtures.
#include "RemuxSupport.h"

#include <initializer_list>
#include <string>
#include <vector>

struct TStreamFacts {
    std::string Type, Codec, PixFmt, DisplayAspect, FrameRate;
    int Width = 0, Height = 0, SampleRate = 0, Channels = 0, Frames = 0;
    double Duration = 0; // the stream's own, else the file's
    bool Cover = false;  // a picture marked as the file's cover
};

struct TMediaFacts {
    bool Ok = false;
    double Duration = 0;
    std::vector<TStreamFacts> Streams;
    // The first stream of the type; a blank record when there is none.
    const TStreamFacts& Of(const std::string& Type) const;
};

// Reads the streams with ffprobe (-of json, frames counted by decoding).
TMediaFacts ProbeFacts(const std::string& File);

// Lines "name=value" through the option dispatcher.
void ApplyOptions(TCustomFFmpeg& E, std::initializer_list<std::string> Lines);

// Fixtures of this suite, made once per build: "wav" (s16 stereo 44.1 kHz, 3 s, two tones), "u8",
// "s32" (the same as 8 and 32 bits), "pattern" (160x120 black, a white 16x16 square at 40,40; ffv1,
// 1 s at 25 fps), "late" (video from 0, 16-bit audio from 0.5 s, in Matroska), "10fps" and "50fps"
// (MPEG-4 video only, 3 s), "96k" (s16 stereo 96 kHz, 1 s), "5.1" (s16 5.1 48 kHz, 1 s).
const std::string& TranscodeFixture(const std::string& Name);

// A copy of Source's first video stream in an MP4 at Target, written through the libraries with
// Matrix (nine 32-bit values) as the stream's display matrix; false when a step fails.
bool WriteWithDisplayMatrix(const std::string& Source, const std::string& Target, const int32_t* Matrix);
// A 640x360 H.264 MP4 (10 frames at 25 fps) in four quadrants, red at the top left, green at the top
// right, blue at the bottom left and white at the bottom right, whose video stream carries the display
// matrix of Name: "rot90", "rot180", "rot270" or "rot45" (av_display_rotation_set with that angle: a
// player turns the picture clockwise by it), "hflip" (a mirror); "none" has no matrix. With "-sar43"
// after the name the pixels are 4:3 (a display aspect of 64:27).
const std::string& QuadrantsFixture(const std::string& Name);

// Samples of a file's first audio stream as 16-bit mono or interleaved, read by the ffmpeg program.
std::vector<int16_t> DecodeS16(const std::string& File);
// The first picture of a file as 8-bit planes, read by the ffmpeg program (gray: luma only).
std::vector<uint8_t> DecodePicture(const std::string& File, const std::string& PixFmt);
