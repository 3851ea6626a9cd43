// The output options builder: the options window's controls and the probe of the current input
// become the two option records of one job.
#include "OptionFrm.h"

#include "AVProbe.h"
#include "Exceptions.h"
#include "PreviewControls.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <climits>
#include <vector>

#include <unistd.h>

namespace {

std::string Text(const QLineEdit* E) {
    return E->text().toStdString();
}

// The caption of the group's selected item.
std::string ItemText(const TRadioGroup* G) {
    return G->ItemText(G->ItemIndex()).toStdString();
}

bool Contains(const std::string& Haystack, const std::string& Needle) {
    return Haystack.find(Needle) != std::string::npos;
}

// Kilobits per second of an edit in bits per second; a text that is no number, or a rate too large
// for the field, gives the default.
int32_t BitRateOf(const QLineEdit* E, int32_t DefaultKbps) {
    // Scaled in 64 bits so the range check can catch overflow: "128" gives 128000, a non-number
    // with default 64 gives 64000, and "3000000" exceeds INT32_MAX and falls back to the default
    // times 1000.
    const int64_t Bits = static_cast<int64_t>(StrToIntDef(Text(E), DefaultKbps)) * 1000;
    return Bits < INT32_MIN || Bits > INT32_MAX ? DefaultKbps * 1000 : static_cast<int32_t>(Bits);
}

int32_t EvenOf(const QLineEdit* E) {
    // Integer division truncates toward zero, so 7 gives 6, -3 gives -2, and a non-number gives 0.
    return StrToIntDef(Text(E), 0) / 2 * 2;
}

// One engine "vhook" line: the library, then each word after the separator.
std::string HookLine(const std::string& Library, const std::vector<std::string>& Words, bool Bar) {
    // Bar separates the words with "|" instead of blanks, which keeps a path holding a blank in
    // one piece. For example, ("lib", {"-i", "a"}, true) gives "vhook=lib|-i|a" followed by CRLF.
    std::string Line = "vhook=" + Library;
    for (const std::string& W : Words) Line += (Bar ? "|" : " ") + W;
    return Line + "\r\n";
}

bool HasBlank(const std::string& S) {
    return Contains(S, " ");
}

// A text hook's edit is trimmed in place and never left empty.
std::string HookText(QLineEdit* E) {
    std::string T = Trim(Text(E));
    if (T.empty()) T = "Zelka";
    E->setText(QString::fromStdString(T));
    return T;
}

} // namespace

void TfrmOption::BuildOutputOptions(TOutputOptions& Options) {
    // Starts from InitOutputOptions' defaults. A control overrides them only when its item index
    // is above 0 or its box is checked; the suffix is the chosen format in lower case, e.g.
    // ".psp".
    TOutputOptions R;
    InitOutputOptions(R);
    std::string Suffix = "." + LowerCase(ItemText(grpFormats));

    // The item index itself is the channel count: item 1 gives 1 and item 2 gives 2.
    if (grpAudioChannels->ItemIndex() > 0) R.AudioChannels = grpAudioChannels->ItemIndex();
    if (grpAudioSampleRate->ItemIndex() > 0)
        R.AudioSampleRate = StrToIntDef(ItemText(grpAudioSampleRate), 22050);
    if (chkAudioVolume->isChecked()) R.AudioVolume = StrToIntDef(Text(edtAudioVolume), -1);
    if (cboFrameSize->currentIndex() > 0) {
        const std::string Size = cboFrameSize->currentText().toStdString();
        const size_t Blank = Size.find(' ');
        // Keeps the text up to the first blank, so "640x480 (VGA)" gives "640x480". Text with no
        // blank, or with a blank at the very start, is kept whole.
        R.FrameSize = Blank == std::string::npos || Blank == 0 ? Size : Size.substr(0, Blank);
    }
    if (grpFrameRate->ItemIndex() > 0) R.FrameRate = ItemText(grpFrameRate);
    if (grpAspectRatio->ItemIndex() > 0) R.AspectRatio = ItemText(grpAspectRatio);
    if (chkVideoBitRate->isChecked()) R.VideoBitRate = BitRateOf(edtVideoBitRate, 200);
    if (chkAudioBitRate->isChecked()) R.AudioBitRate = BitRateOf(edtAudioBitRate, 64);
    const std::string Video = LowerCase(ItemText(grpVideoCodec));
    // Any codec name not matched here leaves the default codec from InitOutputOptions.
    if (Video == "divx") {
        R.VideoCodec = "mpeg4";
        R.VideoTag = "DIVX";
    } else if (Video == "xvid") {
        R.VideoCodec = "libxvid";
    } else if (Video == "x264") {
        R.VideoCodec = "libx264";
    }
    const std::string Audio = LowerCase(ItemText(grpAudioCodec));
    // The library has no "libfaac" any more; its own AAC encoder takes that place.
    if (Audio == "aac")
        R.AudioCodec = "aac";
    else if (Audio == "ac3")
        R.AudioCodec = "ac3";
    else if (Audio == "flac")
        R.AudioCodec = "flac";
    else if (Audio == "mp3")
        R.AudioCodec = "libmp3lame";

    if (CutRangeChosen()) R.DurationMs = CutDurationMs();

    AppendHookLines(R.ExtOptions);
    const bool External = rdoExternalHook->isChecked();
    const bool AnyHook = chkImlib2Img->isChecked() || chkImlib2Txt->isChecked() ||
                         chkWaterMark->isChecked() || chkVelmarHookImg->isChecked() ||
                         chkVelmarHookTxt->isChecked();
    // Requires the external-hook choice, the before-hook radio both checked and enabled, and at
    // least one hook box checked. The boxes are tested for checked only, not for enabled.
    R.UseBeforeHook = External && rdoBeforeHook->isChecked() && rdoBeforeHook->isEnabled() && AnyHook;
    if (External && rdoPTSs->isChecked() && rdoPTSs->isEnabled() && AnyHook) R.HookPeriods = Text(edtPTSs);
    R.UseCustomHook = rdoCustomHook->isChecked();
    R.CopyTimestamp = chkCopyTimestamp->isChecked();

    auto AddFilter = [&R](const std::string& F) {
        // Filters join in the order tested, so flipping both ways gives "vflip,hflip".
        R.VideoFilters += (R.VideoFilters.empty() ? "" : ",") + F;
    };
    if (chkVertFlip->isChecked()) AddFilter("vflip");
    if (chkHoriFlip->isChecked()) AddFilter("hflip");
    if (chkNegate->isChecked()) AddFilter("negate");
    if (chkScale->isChecked() && !Trim(Text(edtScale)).empty()) AddFilter("scale=" + Trim(Text(edtScale)));
    // The angle is in degrees; the filter takes radians.
    if (chkRotate->isChecked())
        AddFilter("rotate=" + IntToStr(StrToIntDef(Trim(Text(edtRotate)), 45)) + "*PI/180");
    if (chkSetPTS->isChecked() && !Trim(Text(edtSetPTS)).empty())
        AddFilter("setpts=" + Trim(Text(edtSetPTS)));

    auto FlashRate = [&R] {
        // Only 11025, 22050 and 44100 are kept; any other rate, such as 48000, becomes 22050.
        if (R.AudioSampleRate != 11025 && R.AudioSampleRate != 22050 && R.AudioSampleRate != 44100)
            R.AudioSampleRate = 22050;
    };
    // These format rules run after the controls have been read, so they win over them. For
    // example, .psp forces 24000 Hz whatever sample rate was chosen.
    if (Suffix == ".flv" || Suffix == ".swf") {
        FlashRate();
    } else if (Suffix == ".ogg") {
        R.VideoCodec = "libtheora";
        R.AudioCodec = "flac";
    } else if (Suffix == ".psp") {
        R.FormatName = "psp";
        R.VideoCodec = "mpeg4";
        R.AudioCodec = "aac";
        R.AudioSampleRate = 24000;
        R.FrameRate = "15000/1001";
        Suffix = "_psp.mp4";
    } else if (Suffix == ".ipod") {
        R.VideoCodec = "mpeg4";
        R.AudioCodec = "aac";
        R.FrameSize = "320x240";
        Suffix = "_ipod.mp4";
    } else if (Suffix == ".rm10") {
        R.VideoCodec = "rv10";
        Suffix = "_rv10.rm";
    } else if (Suffix == ".rm20") {
        R.VideoCodec = "rv20";
        Suffix = "_rv20.rm";
    } else if (Suffix == ".mp4") {
    } else if (Suffix == ".wmv") {
        R.VideoCodec = "wmv2";
        R.AudioCodec = "wmav2";
    } else if (Suffix == ".mkv") {
        R.VideoCodec = "libx264";
    } else if (Suffix == ".wma") {
        R.DisableVideo = true;
        R.AudioCodec = "wmav2";
    } else if (Suffix == ".3gp") {
        R.AudioChannels = 1;
        R.AudioSampleRate = 8000;
        R.AudioBitRate = 7400;
        R.FrameSize = "128x96";
    } else if (Contains(".vcd.svcd.dvd", Suffix)) {
        // vcd maps to target 1, svcd to 2 and dvd to 3. Norm item 1 gives 1, item 2 gives 2, and
        // anything else gives 0.
        R.Target = Suffix == ".vcd" ? 1 : Suffix == ".svcd" ? 2 : 3;
        R.TargetNorm = grpNorm->ItemIndex() == 1 ? 1 : grpNorm->ItemIndex() == 2 ? 2 : 0;
        R.FallbackNorm = 1;
    }

    R.Timestamp = 0;

    if (chkCrop->isChecked()) {
        // Each crop and pad edge is rounded down to an even value through EvenOf.
        R.CropTop = EvenOf(edtCropTop);
        R.CropBottom = EvenOf(edtCropBottom);
        R.CropLeft = EvenOf(edtCropLeft);
        R.CropRight = EvenOf(edtCropRight);
    }
    if (chkPad->isChecked()) {
        R.PadTop = EvenOf(edtPadTop);
        R.PadBottom = EvenOf(edtPadBottom);
        R.PadLeft = EvenOf(edtPadLeft);
        R.PadRight = EvenOf(edtPadRight);
    }

    // The target and its norm go into the name: .dvd with norm 1 becomes "_dvd_pal.mpg", and with
    // norm 0 it becomes "_dvd_auto.mpg".
    if (Contains(".vcd.svcd.dvd", Suffix))
        Suffix = "_" + Suffix.substr(1) +
                 (R.TargetNorm == 1   ? "_pal.mpg"
                  : R.TargetNorm == 2 ? "_ntsc.mpg"
                                      : "_auto.mpg");
    R.Extension = Suffix;

    R.FileName = OutputFileName(Suffix);
    // Options is replaced only here, as a whole, so an exception from AppendHookLines leaves the
    // caller's record unchanged.
    Options = R;
}

void TfrmOption::AppendHookLines(std::string& Lines) {
    // Each box that is both checked and enabled adds one line, always in this order: Imlib2
    // picture, Imlib2 text, watermark, Velmar picture, Velmar text.
    if (!rdoExternalHook->isChecked()) return;
    auto On = [](const QCheckBox* B) { return B->isChecked() && B->isEnabled(); };
    const std::string Folder = HookFolder().toStdString();
    const std::string Imlib2 = Folder + HookFiles::Imlib2;
    if (On(chkImlib2Img)) {
        const std::string Picture = Folder + HookFiles::Imlib2Picture;
        const bool Dancing = chkImgDancing->isChecked();
        // The fixed choice puts the picture at W-w, H-h; dancing swaps in sine and cosine
        // expressions of N, so the position moves from frame to frame.
        Lines += HookLine(Imlib2,
                          {"-i", Picture, "-x", Dancing ? "(W-w)*(0.5+0.5*sin(N/47*PI))" : "W-w", "-y",
                           Dancing ? "(H-h)*(0.5+0.5*cos(N/97*PI))" : "H-h"},
                          HasBlank(Imlib2) || HasBlank(Picture));
    }
    if (On(chkImlib2Txt)) {
        const std::string T = HookText(edtImlib2Txt);
        Lines += HookLine(Imlib2,
                          {"-R", "255", "-G", "255", "-B", "255", "-F", "Tahoma.ttf/16", "-t", T, "-x", "10",
                           "-y", chkTxtScrolling->isChecked() ? "(H-25)*(0.5+0.50*cos(N/97*PI))" : "10"},
                          HasBlank(Imlib2));
    }
    if (On(chkWaterMark)) {
        const std::string Library = Folder + HookFiles::WaterMark;
        const std::string Picture = Folder + HookFiles::WaterMarkPicture;
        Lines += HookLine(Library, {"-f", Picture, "-m", chkWaterMarkMode->isChecked() ? "1" : "0"},
                          HasBlank(Library) || HasBlank(Picture));
    }
    const std::string Velmar = Folder + HookFiles::Velmar;
    if (On(chkVelmarHookImg)) {
        const std::string Picture = Folder + HookFiles::VelmarPicture;
        // The default size when the picture file does not exist.
        int PictureWidth = 64, PictureHeight = 64;
        if (QFileInfo::exists(QString::fromStdString(Picture))) {
            // Only the size is needed; an unreadable picture fails the build.
            QImageReader Reader(QString::fromStdString(Picture));
            const QSize Size = Reader.size();
            if (!Reader.canRead() || !Size.isValid())
                throw Exception(Format("Cannot read the picture %s: %s", Picture.c_str(),
                                       Reader.errorString().toStdString().c_str()));
            PictureWidth = Size.width();
            PictureHeight = Size.height();
        }
        TVideoStreamInfo Info;
        if (FProbe) FProbe->GetVideoStreamInfo(FVideoStream, Info);
        // The offset is computed in 64 bits and puts the picture 10 pixels in from the
        // bottom-right corner. A 720x576 stream with a 64x64 picture gives -ix 646 and -iy 502.
        Lines += HookLine(Velmar,
                          {"-i", Picture, "-mc", "FFFFFF", "-ix",
                           IntToStr(int64_t{Info.Width} - PictureWidth - 10), "-iy",
                           IntToStr(int64_t{Info.Height} - PictureHeight - 10)},
                          HasBlank(Velmar) || HasBlank(Picture));
    }
    if (On(chkVelmarHookTxt)) {
        const std::string T = HookText(edtVelmarHookTxt);
        Lines += HookLine(
            Velmar,
            {"-t", T, "-tx", "10", "-ty", "10", "-fc", "FFFFFF", "-fn", "Tahoma", "-fs", "16", "-fst", "BU"},
            HasBlank(Velmar));
    }
}

std::string TfrmOption::OutputFileName(const std::string& Extension) const {
    // Without a probe the input name is empty, so the stem is empty too.
    const std::string Input = FProbe ? FProbe->GetFileName() : std::string();
    std::string Base;
    // The base is either the input path without its extension, or the chosen folder followed by
    // the input's file name without its extension.
    if (edtOutPath->text() == "<same as input>") {
        Base = ChangeFileExt(Input, "");
    } else {
        Base = Text(edtOutPath);
        if (Base.empty() || Base.back() != '/') Base += '/';
        Base += ChangeFileExt(ExtractFileName(Input), "");
    }
    const size_t Slash = Base.rfind('/');
    const std::string Folder = Slash == std::string::npos ? std::string() : Base.substr(0, Slash + 1);
    const std::string Stem = Base.substr(Folder.size());
    const long Limit = pathconf(Folder.empty() ? "." : Folder.c_str(), _PC_NAME_MAX);
    // Falls back to NAME_MAX when pathconf fails (it returns -1) or reports 0.
    const size_t NameMax = Limit > 0 ? static_cast<size_t>(Limit) : NAME_MAX;
    // A long input name is shortened, at a character's start, so that the mark and the extension fit.
    const auto Named = [&](const std::string& Mark) {
        size_t Keep = Stem.size();
        const size_t Tail = Mark.size() + Extension.size();
        // Example: a limit of 255, a 250-byte stem, "_(new)" (6) and ".mp4" (4) need 260 bytes, so
        // 245 bytes are kept. The loop then steps back over UTF-8 continuation bytes (10xxxxxx) so
        // that no character is cut in half.
        if (Keep + Tail > NameMax) {
            Keep = NameMax > Tail ? NameMax - Tail : 0;
            while (Keep > 0 && (static_cast<unsigned char>(Stem[Keep]) & 0xC0) == 0x80) --Keep;
        }
        return Folder + Stem.substr(0, Keep) + Mark + Extension;
    };
    // Overwriting is for files from before, never for a file another job of the list holds.
    const auto Taken = [&](const std::string& Name) {
        return (!chkOverwrite->isChecked() && FileExists(Name)) || (NameHeld && NameHeld(Name));
    };
    std::string Name = Named("_(new)");
    // Tries "_(new)", then "_(new_1)", "_(new_2)" and so on, until a name is neither an existing
    // file (when overwriting is off) nor held by NameHeld.
    for (int64_t N = 1; Taken(Name); ++N) Name = Named("_(new_" + IntToStr(N) + ")");
    return Name;
}

void TfrmOption::BuildInputOptions(TInputOptions& Options) {
    TInputOptions R;
    InitInputOptions(R);
    if (FProbe) {
        R.FileName = FProbe->GetFileName();
        R.FormatName = FProbe->ForcedFormat();
    }
    // -1 when no cut range is chosen.
    R.StartTimeMs = CutRangeChosen() ? CutStartMs() : -1;
    // MP3 keeps a music file's cover; its writer takes no other picture.
    if (Contains("aac ac3 mp2 wav wma", LowerCase(ItemText(grpFormats)))) R.ExtOptions = "vn=1";
    Options = R;
}

bool TfrmOption::CutRangeChosen() const {
    // Requires the box to be enabled and checked, and a selection that is not empty and ends after
    // position 0.
    return chkCutClip->isEnabled() && chkCutClip->isChecked() && trcPreview->SelEnd() > 0 &&
           trcPreview->SelEnd() > trcPreview->SelStart();
}

void TfrmOption::CutRange(int64_t& Start, int64_t& End) {
    // Slider positions are scaled by FTimeStep and divided by 1000: SelStart 30 with FTimeStep 500
    // gives 15. Both ends are then passed to ClampCutRange with the probe's duration divided by
    // 1000, or 0 without a probe.
    Start = trcPreview->SelStart() * FTimeStep / 1000;
    End = trcPreview->SelEnd() * FTimeStep / 1000;
    int64_t Total = 0;
    if (FProbe) {
        TAVFileInfo Info;
        FProbe->GetFileInfo(Info);
        Total = Info.Duration / 1000;
    }
    ClampCutRange(Total, Start, End);
}

int32_t TfrmOption::CutStartMs() {
    int64_t Start, End;
    CutRange(Start, End);
    // The 64-bit start is clamped into the int32 range before narrowing.
    return static_cast<int32_t>(std::clamp<int64_t>(Start, INT32_MIN, INT32_MAX));
}

int32_t TfrmOption::CutDurationMs() {
    int64_t Start, End;
    CutRange(Start, End);
    // The length is End minus Start after clamping, again held within the int32 range.
    return static_cast<int32_t>(std::clamp<int64_t>(End - Start, INT32_MIN, INT32_MAX));
}
