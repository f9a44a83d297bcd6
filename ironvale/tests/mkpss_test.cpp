// mkpss: scenes read, pictures and PCM into a program stream that decodes
// back to the scene's square and the PCM blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mkpss.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// The payloads of the stream's packets: video (0xE0) and the audio of
// private stream 1 (its 4-byte sub-stream header dropped).
void Demultiplex(const Bytes& ps, Bytes& video, Bytes& audio) {
    // The ASSERT macros return from this function only, so after a failure the caller goes on with
    // whatever was gathered so far.
    size_t at = 0;
    while (at + 4 <= ps.size()) {
        ASSERT_TRUE(ps[at] == 0 && ps[at + 1] == 0 && ps[at + 2] == 1) << "lost at " << at;
        const uint8_t code = ps[at + 3];
        if (code == 0xB9) return;
        if (code == 0xBA) {
            ASSERT_LE(at + 14, ps.size());
            // A pack header is 14 bytes plus stuffing, whose length is in the low three bits of
            // its last byte: 0xF8 there means none, 0xFA two more.
            at += 14 + (ps[at + 13] & 7);
            continue;
        }
        ASSERT_LE(at + 6, ps.size());
        // The big-endian length counts the bytes after the length field itself, so packets of
        // other streams can be stepped over unread.
        const size_t length = size_t(ps[at + 4]) << 8 | ps[at + 5];
        const size_t body = at + 6, end = body + length;
        ASSERT_LE(end, ps.size());
        if (code == 0xE0 || code == 0xBD) {
            // Two flag bytes and a length byte come first, then as many optional header bytes as
            // that length says; with a length of 5 the payload starts at body + 8.
            const size_t data = body + 3 + ps[body + 2];
            if (code == 0xE0) video.insert(video.end(), ps.begin() + long(data), ps.begin() + long(end));
            if (code == 0xBD) audio.insert(audio.end(), ps.begin() + long(data + 4), ps.begin() + long(end));
        }
        at = end;
    }
    FAIL() << "no program end code";
}

// Every decoded picture's luma and chroma at a point.
struct Sample {
    int y, cb, cr;
};
// Gives one sample per picture in display order. x and y are luma coordinates, halved for the
// chroma planes, which assumes 4:2:0 pictures.
std::vector<Sample> DecodeAt(const Bytes& video, int x, int y) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    dec->thread_count = 1;
    EXPECT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<Sample> out;
    auto drain = [&] {
        while (avcodec_receive_frame(dec, f) == 0)
            out.push_back({f->data[0][y * f->linesize[0] + x], f->data[1][y / 2 * f->linesize[1] + x / 2],
                           f->data[2][y / 2 * f->linesize[2] + x / 2]});
    };
    // libavcodec may read past the end of its input, so the buffer needs zeroed padding. `left`
    // counts only the real bytes.
    Bytes padded = video;
    padded.resize(video.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* p = padded.data();
    int left = int(video.size());
    while (left > 0) {
        const int used =
            av_parser_parse2(parser, dec, &pkt->data, &pkt->size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        // The parser takes input in pieces and leaves the size at 0 until it has a whole picture.
        if (pkt->size > 0 && avcodec_send_packet(dec, pkt) == 0) drain();
    }
    // The parser knows a picture is over only when the next one starts, so empty input is needed
    // to push out the last.
    av_parser_parse2(parser, dec, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pkt->size > 0 && avcodec_send_packet(dec, pkt) == 0) drain();
    // A null packet tells the decoder that the stream is over, and it hands out the pictures held
    // back for reordering. Without it the count of six below could fall short.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&dec);
    return out;
}

TEST(Mkpss, SceneBecomesAMovieOfItsSquareAndTone) {
    const mkpss::Scene scene = mkpss::ParseScene(
        "# a small scene\n"
        "size 64 48\n"
        "pictures 6   # frames\n"
        "background 0 0 0\n"
        "square 16 255 0 0 0 16 40 16\n"
        "tone 500 8000\n");
    int x, y;
    // Pictures count from 0, so 5 is the last of the six and the square stands at its end
    // position.
    mkpss::SquareAt(scene, 5, x, y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 16);
    const std::vector<int16_t> sound = mkpss::SceneSound(scene);
    // Six pictures of 1920 sample frames, two channels each: 48000 samples a second at 25 pictures
    // a second.
    ASSERT_EQ(sound.size(), 6u * 1920 * 2);
    EXPECT_EQ(sound[24 * 2], 8000);  // a quarter of the 96-sample period
    EXPECT_EQ(sound[24 * 2 + 1], 8000);
    EXPECT_EQ(sound[72 * 2], -8000);

    const Bytes pss = mkpss::MakePss(mkpss::ScenePictures(scene), sound);
    Bytes video, audio;
    Demultiplex(pss, video, audio);
    // The sound opens with 40 bytes of headers: the "SShd" tag at 0, the "SSbd" tag at 32, and the
    // PCM blocks from 40.
    ASSERT_GE(audio.size(), 40u);
    EXPECT_EQ(std::string(audio.begin(), audio.begin() + 4), "SShd");
    EXPECT_EQ(std::string(audio.begin() + 32, audio.begin() + 36), "SSbd");
    EXPECT_EQ(Bytes(audio.begin() + 40, audio.end()), mkpss::InterleavePcm(sound));

    // The square's first place is red in the first picture and black in the
    // last, where the square has moved on.
    const std::vector<Sample> at = DecodeAt(video, 8, 24);
    ASSERT_EQ(at.size(), 6u);
    // Full red in limited-range video is about Y 81 and Cr 240, black Y 16 and Cr 128. The
    // tolerances allow for coding loss.
    EXPECT_NEAR(at[0].y, 81, 6);
    EXPECT_NEAR(at[0].cr, 240, 8);
    EXPECT_NEAR(at[5].y, 16, 6);
    EXPECT_NEAR(at[5].cr, 128, 6);
    // The 16-wide square ends with its corner at 40, 16, so its middle is 48, 24.
    const std::vector<Sample> end = DecodeAt(video, 48, 24);
    EXPECT_NEAR(end[5].cr, 240, 8);
}

TEST(Mkpss, PcmGoesInBlocksOfEachChannel) {
    std::vector<int16_t> stereo;
    // Left counts up from 0 and right down from -1, so each value tells both its channel and its
    // place.
    for (int i = 0; i < 300; ++i) stereo.insert(stereo.end(), {int16_t(i), int16_t(-i - 1)});
    const Bytes pcm = mkpss::InterleavePcm(stereo);
    ASSERT_EQ(pcm.size(), 4u * 512);  // two pairs of blocks, the second padded
    // Samples are little-endian and 256 of them fill a 512-byte block. Left's second block
    // therefore starts at byte 1024, after one block of each channel, with sample 256.
    auto at = [&](size_t byte) { return int16_t(pcm[byte] | pcm[byte + 1] << 8); };
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(510), 255);
    EXPECT_EQ(at(512), -1);
    EXPECT_EQ(at(1024), 256);
    EXPECT_EQ(at(1024 + 2 * 43), 299);
    EXPECT_EQ(at(1024 + 2 * 44), 0);  // silence after the last sample
    EXPECT_EQ(at(1536), -257);
}

TEST(Mkpss, BadScenesAreRefusedByLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"size 64 48\npictures 2\nsparkle 1\n", "line 3: unknown directive"},
        {"size 63 48\npictures 2\n", "line 1: odd size"},
        {"size 64 48\npictures 0\n", "line 2: value out of range"},
        {"size 64\n", "line 1: wrong number of values"},
        {"size 64 48 x\n", "line 1: not a number"},
        {"size 64 48\npictures 2\nsquare 8 256 0 0 0 0 0 0\n", "line 3: value out of range"},
        {"pictures 2\n", "without size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            mkpss::ParseScene(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Only part of the message is compared, so the wording around it may change, but the
            // line number, counted from 1, must match.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A movie without pictures is refused too.
    EXPECT_THROW(mkpss::MakePss({}, {}), std::runtime_error);
}

}  // namespace
