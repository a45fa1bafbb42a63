/*
 * Makes and checks signed tokens of the form version.expiry.subject.nonce.mac, with its own
 * SHA-256 and HMAC. mint checks its inputs, joins the first four parts and appends their HMAC in
 * hex. The constructor goes the other way: it checks the form, recomputes the HMAC over the same
 * text and only then fills the object. The subject's alphabet excludes the dot, so the parts can
 * be split again without doubt.
 */
#include "YAccessToken.h"

#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::string_view kVersion = "v1";
// Counted in hex digits: 16 digits come from 8 random bytes.
constexpr size_t kNonceLength = 16;
// A 32-byte digest written as two hex digits per byte.
constexpr size_t kMacLength = 64;
constexpr size_t kMaxSubject = 64;

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Incremental SHA-256: update may be called repeatedly, then finish once. finish leaves the block
// full and the state final, so each object hashes a single message.
class Sha256 {
public:
    void update(std::string_view data) {
        for (char c : data) {
            block_[used_++] = static_cast<uint8_t>(c);
            // A full block is compressed at once, so used_ is below 64 between calls and finish
            // has room for its first padding byte.
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
        length_ += data.size();
    }

    std::array<uint8_t, 32> finish() {
        const uint64_t bits = length_ * 8;
        block_[used_++] = 0x80;
        // The last 8 bytes hold the message length. A 55-byte message fills 56 bytes with the 0x80
        // mark and still fits; one of 56 bytes reaches 57 and needs a second block.
        if (used_ > 56) {
            while (used_ < 64)
                block_[used_++] = 0;
            compress();
            used_ = 0;
        }
        while (used_ < 56)
            block_[used_++] = 0;
        // The length goes in as bits, highest byte first.
        for (int i = 7; i >= 0; --i)
            block_[used_++] = static_cast<uint8_t>(bits >> (i * 8));
        compress();
        std::array<uint8_t, 32> digest{};
        for (size_t i = 0; i < 8; ++i)
            for (size_t j = 0; j < 4; ++j)
                digest[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (24 - j * 8));
        return digest;
    }

private:
    void compress() {
        uint32_t w[64];
        // The block's bytes are read as big-endian words by shifting, whatever the machine's byte
        // order.
        for (size_t i = 0; i < 16; ++i)
            w[i] = uint32_t(block_[i * 4]) << 24 | uint32_t(block_[i * 4 + 1]) << 16 |
                   uint32_t(block_[i * 4 + 2]) << 8 | uint32_t(block_[i * 4 + 3]);
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }

    uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

std::string hex(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

bool is_lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Accepts 1 to 64 characters; the dot is left out because it separates the token's parts.
bool subject_safe(std::string_view text) {
    if (text.empty() || text.size() > kMaxSubject)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Compares every byte whatever the first difference.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all pairs and is zero only if every byte matched; the loop
    // has no early exit.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string random_nonce() {
    uint8_t bytes[kNonceLength / 2] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, bytes, sizeof(bytes));
    ::close(fd);
    // A short read counts as failure. The empty result has the wrong length for a nonce, so mint
    // then returns an empty token.
    if (got != static_cast<ssize_t>(sizeof(bytes)))
        return {};
    return hex(bytes, sizeof(bytes));
}

// Splits text at its dots into exactly n parts.
template <size_t N>
bool split(std::string_view text, std::array<std::string_view, N>& parts) {
    for (size_t i = 0; i < N; ++i) {
        // The last part takes all the remaining text, and the final check refuses it if it still
        // holds a dot. Too few and too many parts therefore both fail; empty parts pass and are
        // left to the caller's checks.
        const size_t dot = i + 1 < N ? text.find('.') : std::string_view::npos;
        if (i + 1 < N && dot == std::string_view::npos)
            return false;
        parts[i] = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return parts[N - 1].find('.') == std::string_view::npos;
}

}  // namespace

std::array<uint8_t, 32> YAccessToken::sha256(std::string_view data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

// Computes HMAC as hash(outer pad, hash(inner pad, message)), in lowercase hex.
std::string YAccessToken::hmac_sha256_hex(std::string_view key, std::string_view message) {
    std::array<uint8_t, 64> block{};
    // A key longer than the 64-byte block is replaced by its digest; a shorter one is filled up
    // with zeros.
    if (key.size() > block.size()) {
        const auto digest = sha256(key);
        std::memcpy(block.data(), digest.data(), digest.size());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<char, 64> inner_pad{};
    std::array<char, 64> outer_pad{};
    for (size_t i = 0; i < block.size(); ++i) {
        inner_pad[i] = static_cast<char>(block[i] ^ 0x36);
        outer_pad[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    Sha256 inner;
    inner.update({inner_pad.data(), inner_pad.size()});
    inner.update(message);
    const auto inner_digest = inner.finish();
    Sha256 outer;
    outer.update({outer_pad.data(), outer_pad.size()});
    outer.update({reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size()});
    const auto digest = outer.finish();
    return hex(digest.data(), digest.size());
}

// Allows the subject's alphabet plus the dot, and accepts an empty text.
bool YAccessToken::cookie_safe(std::string_view text) {
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Returns an empty string when any input is unfit. An empty nonce asks for a random one; a given
// one must be 16 lowercase hex digits.
std::string YAccessToken::mint(std::string_view key, std::string_view subject, int64_t expiry,
                               std::string_view nonce) {
    // Declared outside the branch because nonce becomes a view into it and is read until the end.
    std::string made_nonce;
    if (nonce.empty()) {
        made_nonce = random_nonce();
        nonce = made_nonce;
    }
    if (key.size() < kMinKeyLength || !subject_safe(subject) || nonce.size() != kNonceLength ||
        !is_lower_hex(nonce) || expiry < 0)
        return {};
    std::string signed_part = std::string(kVersion) + "." + std::to_string(expiry) + "." + std::string(subject) +
                              "." + std::string(nonce);
    return signed_part + "." + hmac_sha256_hex(key, signed_part);
}

// Every early return leaves valid_ unset by this body. An expired token with a correct MAC still
// counts as valid, so callers must look at the expiry flag as well.
YAccessToken::YAccessToken(std::string_view text, std::string_view key, int64_t now) {
    if (key.size() < kMinKeyLength || text.size() > kMaxLength || !cookie_safe(text))
        return;
    std::array<std::string_view, 5> parts;
    if (!split(text, parts) || parts[0] != kVersion)
        return;
    const std::string_view expiry = parts[1];
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
    // The whole part must be a number: from_chars would stop quietly at "12a", and it accepts a
    // minus sign, hence the check for negative values.
    if (error != std::errc() || end != expiry.data() + expiry.size() || expiry.empty() || seconds < 0)
        return;
    if (!subject_safe(parts[2]) || parts[3].size() != kNonceLength || !is_lower_hex(parts[3]) ||
        parts[4].size() != kMacLength)
        return;
    // Drops the MAC and the dot before it, 65 characters, which leaves exactly the text that mint
    // signed.
    const std::string_view signed_part = text.substr(0, text.size() - kMacLength - 1);
    if (!equal_in_constant_time(hmac_sha256_hex(key, signed_part), parts[4]))
        return;
    valid_ = true;
    expiry_ = seconds;
    // The expiry second itself is already too late: 1000 is expired when now is 1000.
    expired_ = seconds <= now;
    // Copied, since the parts are views into the caller's text.
    text_ = std::string(text);
    subject_ = std::string(parts[2]);
}
