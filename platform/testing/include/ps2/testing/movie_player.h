// A small movie player over the MPEG library, as programs drive it: a
// 16 KB staging area filled from a source and demultiplexed; the video
// stream waits in a ring and goes to the IPU on DMA channel 4 in pieces of
// at most 4 KB from the no-data callback; the PCM stream is collected.
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/align.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/mpeg.h"

namespace movietest {

class Player {
public:
    // `read` fills up to n bytes and returns how many; 0 at the end.
    using Source = std::function<int(uint8_t* buf, int n)>;

    explicit Player(Source read, size_t ring_bytes = 409'600)
        : read_(std::move(read)), ring_(ring_bytes / 16), work_(1'400'000) {}

    bool Create() {
        if (!sceMpegCreate(&mp, work_.data(), int(work_.size()))) return false;
        sceMpegAddStrCallback(&mp, sceMpegStrM2V, 0, &Video, this);
        sceMpegAddStrCallback(&mp, sceMpegStrPCM, 0, &Pcm, this);
        sceMpegAddCallback(&mp, sceMpegCbNodata, &Nodata, this);
        sceMpegAddCallback(&mp, sceMpegCbError, &Error, this);
        return true;
    }

    // Demultiplexes staged bytes (reading when the staging area is empty);
    // the bytes consumed.
    int Fill() {
        if (staged_ == 0) {
            staged_off_ = 0;
            staged_ = size_t(std::max(0, read_(staging_, int(sizeof staging_))));
            if (staged_ == 0) {
                source_done_ = true;
                return 0;
            }
        }
        int used = sceMpegDemuxPss(&mp, staging_ + staged_off_, int(staged_));
        staged_off_ += size_t(used);
        staged_ -= size_t(used);
        return used;
    }

    sceMpeg mp{};
    std::vector<uint8_t> audio;  // PCM stream without the sub-stream headers
    std::vector<std::string> errors;
    int refused = 0;
    bool chain = false;  // send with a tag chain instead of normal mode

    // The no-data callback (a program's sends at most 4 KB from the ring).
    static int Nodata(sceMpeg*, sceMpegCbData*, void* any);

private:
    uint8_t* Ring() { return reinterpret_cast<uint8_t*>(ring_.data()); }
    size_t RingSize() const { return ring_.size() * 16; }

    static int Video(sceMpeg*, sceMpegCbData* d, void* any) {
        auto* p = static_cast<Player*>(any);
        const size_t n = d->str.len;
        if (p->RingSize() - p->held_ < n) {
            ++p->refused;
            return 0;
        }
        for (size_t i = 0; i < n;) {
            const size_t run = std::min(n - i, p->RingSize() - p->wr_);
            memcpy(p->Ring() + p->wr_, d->str.data + i, run);
            p->wr_ = (p->wr_ + run) % p->RingSize();
            i += run;
        }
        p->held_ += n;
        return 1;
    }
    static int Pcm(sceMpeg*, sceMpegCbData* d, void* any) {
        auto* p = static_cast<Player*>(any);
        if (d->str.len >= 4) p->audio.insert(p->audio.end(), d->str.data + 4, d->str.data + d->str.len);
        return 1;
    }
    static int Error(sceMpeg*, sceMpegCbData* d, void* any) {
        static_cast<Player*>(any)->errors.push_back(d->error.errMessage);
        return 1;
    }
    static int SendVideo(void* any) {
        auto* p = static_cast<Player*>(any);
        while (p->held_ < 4096 && !(p->source_done_ && p->staged_ == 0)) {
            const int refused = p->refused;
            p->Fill();
            if (p->refused != refused) break;  // the ring is full
        }
        size_t amount = p->held_;
        if (p->source_done_ && p->staged_ == 0) amount += 15;  // the last bytes, padded to a quadword
        amount = std::min<size_t>(AlignDown(amount, 16), 4096);
        amount = std::min(amount, p->RingSize() - p->rd_);
        if (amount == 0) return 0;
        if (p->chain) {
            // Two reference tags over the two halves, then an empty end tag.
            using ps2::dma::TagHead;
            const uint32_t qwc = uint32_t(amount / 16), first = qwc / 2;
            const uint32_t at = ToAddr(p->Ring() + p->rd_);
            p->tags_[0] = {TagHead(ps2::dma::kRef, first), at, {0, 0}};
            p->tags_[1] = {TagHead(ps2::dma::kRef, qwc - first), at + first * 16, {0, 0}};
            p->tags_[2] = {TagHead(ps2::dma::kEnd, 0), 0, {0, 0}};
            WriteHwReg(D4_CHCR + D_TADR_OFF, ToAddr(p->tags_));
            WriteHwReg(D4_CHCR + D_QWC_OFF, 0);
            WriteHwReg(D4_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
        } else {
            WriteHwReg(D4_CHCR + D_MADR_OFF, ToAddr(p->Ring() + p->rd_));
            WriteHwReg(D4_CHCR + D_QWC_OFF, uint32_t(amount / 16));
            WriteHwReg(D4_CHCR, D_CHCR_DIR | D_CHCR_MOD_NORMAL | D_CHCR_STR);
        }
        p->rd_ = (p->rd_ + amount) % p->RingSize();
        p->held_ -= std::min(p->held_, amount);
        return 1;
    }

    Source read_;
    std::vector<ps2::dma::Qword> ring_;
    std::vector<uint8_t> work_;
    size_t rd_ = 0, wr_ = 0, held_ = 0;
    ps2::dma::Tag tags_[3];
    uint8_t staging_[16384];
    size_t staged_ = 0, staged_off_ = 0;
    bool source_done_ = false;
};

inline int Player::Nodata(sceMpeg*, sceMpegCbData*, void* any) { return SendVideo(any); }

// A source over bytes in memory.
inline Player::Source FromBytes(const std::vector<uint8_t>& bytes) {
    return [&bytes, at = size_t(0)](uint8_t* buf, int n) mutable {
        const size_t k = std::min(size_t(n), bytes.size() - at);
        if (k) memcpy(buf, bytes.data() + at, k);
        at += k;
        return int(k);
    };
}

}  // namespace movietest
