// X25519 (RFC 7748) and Ed25519 (RFC 8032 section 5.1, with the ctx and ph
// variants), over the field of 2^255 - 19 in radix 2^51.
//
// Everything that touches a private scalar runs in constant time; Ed25519
// verification is variable time on public data and strict: S < L, canonical
// point encodings, no small-order A or R, cofactorless equation.
#pragma once
#include <stdint.h>

namespace velmo {

struct VSha512Context;

// Field element: value = sum limb[i] * 2^(51 i); limbs may exceed 2^51 a
// little between operations. Only Fe25519ToBytes gives the canonical value.
typedef uint64_t Fe25519[5];

// Extended twisted Edwards point (X : Y : Z : T), x = X/Z, y = Y/Z, xy = T/Z.
struct Ge25519 {
  Fe25519 X, Y, Z, T;
};

void Fe25519Mul(Fe25519 out, const Fe25519 a, const Fe25519 b);
void Fe25519Square(Fe25519 out, const Fe25519 a);
void Fe25519Mul121666(Fe25519 out, const Fe25519 a);
// out = a^(p-2) (0 for 0).
void Fe25519Invert(Fe25519 out, const Fe25519 a);
// out = z^(2^250 - 1), z11Out = z^11.
void Fe25519PowChain(Fe25519 out, Fe25519 z11Out, const Fe25519 z);
void Fe25519ToBytes(uint8_t out[32], const Fe25519 a);
// Low 255 bits of 32 little-endian bytes (top bit ignored, not reduced).
void Fe25519FromBytes(Fe25519 out, const uint8_t in[32]);
bool Fe25519Equal(const Fe25519 a, const Fe25519 b);
int Fe25519IsNegative(const Fe25519 a);

// out = X25519(scalar, u); nothing for a null out, zeros for a null input.
void X25519ScalarMult(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]);
// pubOut = X25519(priv, 9).
void X25519PublicKey(const uint8_t priv[32], uint8_t pubOut[32]);
// False with out zeroed for a null input or an all-zero result (a peer value
// of small order); false without writing for a null out.
[[nodiscard]] bool X25519SharedSecret(const uint8_t priv[32], const uint8_t peerPub[32], uint8_t out[32]);

// key = 32-byte seed || 32-byte public key; sig = R || S.
[[nodiscard]] bool Ed25519Sign(const uint8_t key[64], const uint8_t* msg, int len, uint8_t sigOut[64]);
[[nodiscard]] bool Ed25519Verify(const uint8_t pub[32], const uint8_t* msg, int len, const uint8_t sig[64]);
// phFlag -1: plain Ed25519; 0: Ed25519ctx; 1: Ed25519ph (msg is then the
// caller's SHA-512 of the message). ctxLen 0..255 for phFlag other than -1.
[[nodiscard]] bool Ed25519SignCtx(const uint8_t key[64], const uint8_t* msg, int len, int phFlag, const uint8_t* ctx, int ctxLen,
                    uint8_t sigOut[64]);
[[nodiscard]] bool Ed25519VerifyCtx(const uint8_t pub[32], const uint8_t* msg, int len, int phFlag, const uint8_t* ctx, int ctxLen,
                      const uint8_t sig[64]);
void Ed25519HashDom2(VSha512Context* ctx, int phFlag, const uint8_t* context, int ctxLen);
void Sha512DigestViaContext(const uint8_t* data, int len, uint8_t out[64]);

void Ge25519Add(Ge25519* out, const Ge25519* p, const Ge25519* q);
void Ge25519Double(Ge25519* out, const Ge25519* p);
void Ge25519ScalarMultBase(Ge25519* out, const uint8_t a[32]);
// out = [s]B + [k]a, variable time.
void Ge25519DoubleScalarMult(Ge25519* out, const uint8_t s[32], const uint8_t k[32], const Ge25519* a);
void Ge25519ToBytes(uint8_t out[32], const Ge25519* p);
// Decodes in and stores the NEGATION of the encoded point; false for an
// invalid or non-canonical encoding.
[[nodiscard]] bool Ge25519FromBytes(Ge25519* out, const uint8_t in[32]);
bool Ge25519HasSmallOrder(const Ge25519* p);
// s[0..31] = s mod L (64 bytes little-endian), s[32..63] = 0.
void Sc25519Reduce(uint8_t s[64]);
// out = sum x[i] 2^(8i) mod L; x is destroyed.
void Sc25519ReduceLimbs(uint8_t out[32], int64_t x[64]);

}  // namespace velmo
