// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/mount/key_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "src/crypto/engine.h"
#include "src/platform/secure_zero.h"

namespace lkf {

namespace {

// The stream moves on through the scratch this much at a time; a call holds the service's
// lock for as long as it takes (well under a millisecond).
constexpr std::size_t kScratchSize = 64 * 1024;

}  // namespace

KeyStream::~KeyStream() {
    // Workers are freed through all_, which also holds those not in idle_. No lock is taken here,
    // so no other call may still be running. Keys go before the hash, and the hash before the
    // provider context they were made in.
    for (Worker* w : all_) {
        if (w->key) win::CryptDestroyKey(w->key);
        delete w;
    }
    if (hash_) win::CryptDestroyHash(hash_);
    if (provider_) win::CryptReleaseContext(provider_, 0);
}

bool KeyStream::open(const char* password, std::size_t length) {
    using namespace win;
    password_ = SecretMemory(pellix::kMaxPasswordBytes + 1);
    checkpoints_ = SecretMemory(capacity_ * sizeof(pellix::KeyStreamState));
    recent_ = SecretMemory(kRecentPlaces * sizeof(Place));
    if (!password_.data() || !checkpoints_.data() || !recent_.data()) return false;
    passwordLength_ = std::min<std::size_t>(length, pellix::kMaxPasswordBytes);
    std::memcpy(password_.data(), password, passwordLength_);
    // The engine's provider, hash and key; a context that needs no key container, since
    // nothing is stored with it.
    if (!CryptAcquireContextA(&provider_, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT)) {
        // A zero handle tells the destructor that there is nothing to release.
        provider_ = 0;
        return false;
    }
    if (!CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_)) {
        hash_ = 0;
        return false;
    }
    if (!CryptHashData(hash_, password_.data(), static_cast<DWORD>(passwordLength_), 0))
        return false;
    // The memory is raw, so each Place is constructed in it. A used of 0 marks a place that was
    // never filled.
    for (std::size_t n = 0; n < kRecentPlaces; ++n) new (recent_.data() + n * sizeof(Place)) Place;
    // The first checkpoint: the stream's start.
    Worker* w = take();
    if (!w) return false;
    // The key has deciphered nothing yet, so its state is that of offset 0. From here on count_ is
    // at least 1, which count_ - 1 in nearest() and reach() relies on.
    const bool ok = pellix::saveKeyStream(w->key, *checkpoint(0));
    giveBack(w);
    if (ok) count_ = 1;
    return ok;
}

pellix::KeyStreamState* KeyStream::checkpoint(std::size_t k) const {
    return reinterpret_cast<pellix::KeyStreamState*>(checkpoints_.data()) + k;
}

// The key of a worker taken from idle_ stands wherever its last run ended, so callers restore a
// state before using it. All keys derive from the same hash, so a state saved from one worker fits
// any other.
KeyStream::Worker* KeyStream::take() {
    {
        std::lock_guard lock(workersMutex_);
        if (!idle_.empty()) {
            Worker* w = idle_.back();
            idle_.pop_back();
            return w;
        }
    }
    auto* w = new (std::nothrow) Worker;
    if (!w) return nullptr;
    w->scratch = SecretMemory(kScratchSize);
    if (!w->scratch.data() || !win::CryptDeriveKey(provider_, win::CALG_RC4, hash_, 0, &w->key)) {
        if (w->key) win::CryptDestroyKey(w->key);
        delete w;
        return nullptr;
    }
    std::lock_guard lock(workersMutex_);
    all_.push_back(w);
    return w;
}

void KeyStream::giveBack(Worker* w) {
    std::lock_guard lock(workersMutex_);
    idle_.push_back(w);
}

void KeyStream::nearest(std::uint64_t at, pellix::KeyStreamState& state, std::uint64_t& from,
                        std::uint64_t end, bool wait) {
    std::unique_lock lock(placesMutex_);
    for (;;) {
        std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(at / interval_, count_ - 1));
        from = k * interval_;
        const pellix::KeyStreamState* best = checkpoint(k);
        Place* chosen = nullptr;
        Place* places = reinterpret_cast<Place*>(recent_.data());
        for (std::size_t n = 0; n < kRecentPlaces; ++n) {
            Place& p = places[n];
            // A recent place must beat the checkpoint strictly. With an interval of 1 MiB, three
            // checkpoints and at 5.5 MiB, k is min(5, 2) = 2 and from is 2 MiB; a recent place at
            // 5 MiB then wins.
            if (p.used && p.at <= at && p.at > from) {
                from = p.at;
                best = &p.state;
                chosen = &p;
            }
        }
        const bool nearer = wait && std::any_of(underWay_.begin(), underWay_.end(), [&](auto& r) {
            return r.second <= at && r.second > from;
        });
        if (nearer) {
            // Waiting releases the lock, so everything is worked out afresh afterwards. A read
            // enters underWay_ only when its own waiting is over, so waiting reads cannot block
            // one another.
            placeKnown_.wait(lock);
            continue;
        }
        if (chosen) chosen->used = ++clock_;
        // The state is copied under the lock, since the slot may be overwritten as soon as it is
        // released.
        state = *best;
        if (wait) underWay_.emplace_back(at, end);
        return;
    }
}

void KeyStream::finished(std::uint64_t at, std::uint64_t end) {
    {
        std::lock_guard lock(placesMutex_);
        auto it = std::find(underWay_.begin(), underWay_.end(), std::make_pair(at, end));
        if (it != underWay_.end()) underWay_.erase(it);
    }
    placeKnown_.notify_all();
}

void KeyStream::offerCheckpoint(Worker& w, std::uint64_t pos) {
    std::lock_guard lock(placesMutex_);
    // Checkpoints lie without gaps at k * interval_, so any position but the next is dropped,
    // including one reached with an interval that has since doubled.
    if (pos != count_ * interval_) return;
    if (count_ == capacity_) {
        // Full: every other one goes, and the interval doubles.
        const std::size_t kept = (capacity_ + 1) / 2;
        // Copying upwards in place works because 2k lies ahead of k. With capacity 4 and interval
        // 1, states 0, 1, 2, 3 become 0, 2, and position 4 is the next checkpoint at interval 2.
        // With capacity 5, 0, 2, 4 stay and position 5 is dropped, since 6 comes next.
        for (std::size_t k = 1; k < kept; ++k) *checkpoint(k) = *checkpoint(2 * k);
        pellix::secureZero(checkpoint(kept), (capacity_ - kept) * sizeof(pellix::KeyStreamState));
        count_ = kept;
        interval_ *= 2;
        if (pos != count_ * interval_) return;
    }
    if (pellix::saveKeyStream(w.key, *checkpoint(count_))) ++count_;
}

void KeyStream::remember(Worker& w, std::uint64_t pos) {
    std::lock_guard lock(placesMutex_);
    Place* places = reinterpret_cast<Place*>(recent_.data());
    Place* slot = &places[0];
    for (std::size_t n = 0; n < kRecentPlaces; ++n) {
        if (places[n].used && places[n].at == pos) return;
        // Never filled slots have used 0 and clock_ hands out 1 and up, so they are taken before
        // any filled one.
        if (places[n].used < slot->used) slot = &places[n];
    }
    if (!pellix::saveKeyStream(w.key, slot->state)) return;
    slot->at = pos;
    slot->used = ++clock_;
}

bool KeyStream::run(Worker& w, std::uint64_t& pos, unsigned char* data, std::uint64_t n) {
    while (n > 0) {
        std::uint64_t step = n;
        const std::uint64_t every = interval();
        // From 1.5 MiB with an interval of 1 MiB, the first step is 0.5 MiB and ends exactly on 2
        // MiB, where the state can be offered.
        step = std::min(step, every - pos % every);  // stop at the next checkpoint
        if (!data) step = std::min<std::uint64_t>(step, w.scratch.size());
        // Keeps the length within a DWORD.
        step = std::min<std::uint64_t>(step, 1u << 30);
        unsigned char* into = data ? data : w.scratch.data();
        win::DWORD length = static_cast<win::DWORD>(step);
        if (!win::CryptDecrypt(w.key, 0, win::FALSE, 0, into, &length)) return false;
        if (data) data += step;
        pos += step;
        n -= step;
        if (pos % every == 0) offerCheckpoint(w, pos);
    }
    return true;
}

bool KeyStream::decipher(std::uint64_t at, unsigned char* data, std::size_t n) {
    Worker* w = take();
    if (!w) return false;
    pellix::KeyStreamState state;
    std::uint64_t pos = 0;
    // Once this has counted the read as under way, every path must reach finished(), or later
    // reads would wait for it without end. Hence failures below only clear ok.
    nearest(at, state, pos, at + n, true);
    bool ok = pellix::restoreKeyStream(w->key, state);
    // This copy lies on the stack, outside SecretMemory, so it is wiped as soon as the key has it.
    pellix::secureZero(&state, sizeof state);
    ok = ok && run(*w, pos, nullptr, at - pos) && run(*w, pos, data, n);
    w->scratch.wipe(kScratchSize);
    // The place must be known before finished() wakes the waiting reads, or they would find
    // nothing nearer and run over the same bytes.
    if (ok) remember(*w, pos);
    finished(at, at + n);
    giveBack(w);
    return ok;
}

void KeyStream::prepare(std::uint64_t until, const std::atomic<bool>& stop) {
    while (!stop.load() && reach() < until) {
        Worker* w = take();
        if (!w) return;
        pellix::KeyStreamState state;
        std::uint64_t pos = 0;
        // Without wait nothing is entered in underWay_, so no finished() is owed.
        nearest(reach(), state, pos);
        bool ok = pellix::restoreKeyStream(w->key, state);
        pellix::secureZero(&state, sizeof state);
        // One interval, in steps, so that stop is seen soon.
        const std::uint64_t target = pos + interval() - pos % interval();
        // The run that arrives at target offers the checkpoint itself, which moves reach() on and
        // so brings the outer loop to its end.
        while (ok && pos < target && !stop.load())
            ok = run(*w, pos, nullptr, std::min<std::uint64_t>(target - pos, kScratchSize));
        w->scratch.wipe(kScratchSize);
        giveBack(w);
        if (!ok) return;
    }
}

bool KeyStream::lockAgain() {
    password_.lockAgain();
    checkpoints_.lockAgain();
    recent_.lockAgain();
    {
        std::lock_guard lock(workersMutex_);
        for (Worker* w : all_) w->scratch.lockAgain();
    }
    return locked();
}

bool KeyStream::locked() {
    bool all = password_.locked() && checkpoints_.locked() && recent_.locked();
    std::lock_guard lock(workersMutex_);
    for (Worker* w : all_) all = all && w->scratch.locked();
    return all;
}

std::uint64_t KeyStream::reach() const {
    std::lock_guard lock(placesMutex_);
    return (count_ - 1) * interval_;
}

// The value may be outdated once the lock is released, as another thread can double it;
// offerCheckpoint() checks again under the lock.
std::uint64_t KeyStream::interval() const {
    std::lock_guard lock(placesMutex_);
    return interval_;
}

}  // namespace lkf
