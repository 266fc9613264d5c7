// The corpora of the image fuzz targets, replayed in every build.

#include "tests/fuzz/gif_load_target.h"
#include "tests/fuzz/gif_probe_target.h"
#include "tests/fuzz/image_size_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

TEST(ImageFuzzReplay, ImageSizeCorpus) {
    zarvfuzz::replayCorpus("image_size", zarvfuzz::image_size::testOneInput);
}
TEST(ImageFuzzReplay, GifProbeCorpus) {
    zarvfuzz::replayCorpus("gif_probe", zarvfuzz::gif_probe::testOneInput);
}
TEST(ImageFuzzReplay, GifLoadCorpus) {
    zarvfuzz::replayCorpus("gif_load", zarvfuzz::gif_load::testOneInput);
}

}  // namespace fuzz_replay_test
