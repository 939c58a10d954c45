#include "zip/Crc32.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qelvarin {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k gives the effect of a byte followed by k zero bytes, so that eight bytes take one step.
constexpr Tables makeTables() {
  Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < 8; ++k) {
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

std::uint32_t load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// `state` is the register as it runs (not inverted at either end).
std::uint32_t updateWithTables(std::uint32_t state, const unsigned char* p, std::size_t size) {
  const auto& t = kTables;
  for (; size >= 8; p += 8, size -= 8) {
    const std::uint32_t low = state ^ load32(p);
    const std::uint32_t high = load32(p + 4);
    state = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++p, --size) state = t[0][(state ^ *p) & 0xFF] ^ (state >> 8);
  return state;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication (Gopal et al., "Fast CRC computation for generic
// polynomials using PCLMULQDQ", Intel 2009): four 128-bit lanes are each multiplied forward by
// x^512 modulo the polynomial and the next 64 bytes added, then the lanes are folded into one.
// Whatever 128 bits remain have the same remainder as everything before them, so the tables
// finish them from a zero register. Takes the whole 16-byte blocks of at least 64 bytes; returns
// how many bytes it took.
#define QELVARIN_FOLDING __attribute__((target("pclmul,sse4.1")))

QELVARIN_FOLDING __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane multiplied forward by the distance whose two factors `by` holds, plus the next block.
QELVARIN_FOLDING __m128i fold(__m128i lane, __m128i by, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

QELVARIN_FOLDING std::size_t foldBlocks(std::uint32_t& state, const unsigned char* p,
                                        std::size_t size) {
  if (size < 64) return 0;
  const unsigned char* const start = p;
  // x^(512+32) and x^(512-32), x^(128+32) and x^(128-32) modulo the polynomial, bit-reflected.
  const __m128i by512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i by128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  __m128i a = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i b = load(p + 16);
  __m128i c = load(p + 32);
  __m128i d = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; p += 64, size -= 64) {
    a = fold(a, by512, load(p));
    b = fold(b, by512, load(p + 16));
    c = fold(c, by512, load(p + 32));
    d = fold(d, by512, load(p + 48));
  }
  a = fold(a, by128, b);
  a = fold(a, by128, c);
  a = fold(a, by128, d);
  for (; size >= 16; p += 16, size -= 16) a = fold(a, by128, load(p));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), a);
  state = updateWithTables(0, rest, sizeof rest);
  return static_cast<std::size_t>(p - start);
}

bool canFold() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

void Crc32::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (canFold()) {
    const std::size_t taken = foldBlocks(state_, p, size);
    p += taken;
    size -= taken;
  }
#endif
  state_ = updateWithTables(state_, p, size);
}

std::uint32_t Crc32::ofTablesOnly(const void* data, std::size_t size) {
  return ~updateWithTables(0xFFFFFFFF, static_cast<const unsigned char*>(data), size);
}

}  // namespace qelvarin
