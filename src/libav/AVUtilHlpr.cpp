/*
 * Binds the utility library's function table and adds two rational helpers that compute through
 * its bound av_reduce. One subtracts two rationals, and the other converts a double.
 */
#include "AVUtilHlpr.h"

#include <cmath>

LAV_MEDIA_LOADER_UNIT(AVUtil, LAV_AVUTIL_ENTRIES, "avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR,
                      "avutil_version")

bool BindAVUtil(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    return AVUtilLoader().Bind(ErrMsg, Path, Versioned);
}

void SubRational(AVRational A, AVRational B, AVRational& R) {
    // Cross-multiplies in 64 bits: 1/2 - 1/3 gives (3 - 2) over 6, which is reduced to 1/6 with
    // both parts kept within 2147483647.
    lav::av_reduce(&R.num, &R.den, static_cast<int64_t>(A.num) * B.den - static_cast<int64_t>(B.num) * A.den,
                   static_cast<int64_t>(A.den) * B.den, 2147483647);
}

void DoubleToRational(int Max, AVRational& R, double D) {
    // Values the shift or the 64-bit numerator cannot hold get the library's own answers (as av_d2q).
    if (std::isnan(D)) {
        R = {0, 0};
        return;
    }
    if (std::isinf(D) || std::fabs(D) >= 4611686018427387904.0) {
        R = {D < 0 ? -1 : 1, 0};
        return;
    }
    // e is clamped to 0..61 so that the shift stays within 64 bits. For D = 0.5, e comes out
    // negative and clamps to 0, so den is 2^61 and num is 2^60, which av_reduce turns into 1/2.
    int e = static_cast<int>(std::nearbyint(std::log(std::fabs(D) + 1e-20) / 0.6931471805599453));
    if (e < 0) e = 0;
    if (e > 61) e = 61;
    int64_t den = int64_t(1) << (61 - e);
    int64_t num = static_cast<int64_t>(std::nearbyint(D * static_cast<double>(den) + 0.5));
    lav::av_reduce(&R.num, &R.den, num, den, Max);
}
