#pragma once
// Exponentials, logarithms and powers of double and float. Every function is straight-line code
// over IEEE +, -, *, / and integer operations, with its special cases folded in by selects, so a
// plain loop over an array vectorises and every CPU and vector width gives the same bits.
//
// The kernels work in double-double: e^(hi + lo) comes from a table of 2^(j/128) and a short
// polynomial, log(x) from 9-bit inverses of 128 points c around 1, their logarithms and the series
// of log1p on the small exact remainder. The float overloads use plain double kernels of the same
// tables and round once.

#include <cstdint>
#include <limits>

#include "ferrowyn/math/bits.hpp"

namespace ferrowyn::math {
namespace detail {

struct ExpEntry {
    double hi;
    double lo;
};

/// 2^(j/128) as hi + lo.
inline constexpr ExpEntry exp_table[128] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};

struct LogEntry {
    double inverse;  // 1/c rounded to 9 significant bits
    double log_hi;   // log(1 / inverse) as log_hi, a multiple of 2^-42, + log_lo
    double log_lo;
};

/// The bits of the lowest point of the range [0.748046875, 1.49609375) that every positive x is
/// scaled into; the range is cut into 128 pieces of 2^45 bit patterns, and 1 is the centre c of
/// piece 64 (whose inverse is exactly 1).
inline constexpr std::uint64_t log_range_start = 0x3fe7f00000000000;

/// For piece i: 1/c to 9 bits and its logarithm, where c is the double with bits
/// log_range_start + (2i + 1) * 2^44. z * inverse - 1 is below 0.0048 on the piece.
inline constexpr LogEntry log_table[128] = {
    {0x1.5500000000000p+0, -0x1.2596010df7000p-2, -0x1.8e7bc224ea3e3p-44},
    {0x1.5400000000000p+0, -0x1.22941fbcf8000p-2, 0x1.a6976f5eb0963p-44},
    {0x1.5200000000000p+0, -0x1.1c898c169a000p-2, 0x1.81410e5c62affp-44},
    {0x1.5000000000000p+0, -0x1.1675cababa000p-2, -0x1.8380e731f55c4p-44},
    {0x1.4e00000000000p+0, -0x1.1058bf9ae5000p-2, 0x1.4ab9d817d52cdp-44},
    {0x1.4d00000000000p+0, -0x1.0d46b579ab000p-2, -0x1.d2c81f640e1e6p-44},
    {0x1.4b00000000000p+0, -0x1.071b85fcd6000p-2, 0x1.bcb8ba3e01a11p-44},
    {0x1.4900000000000p+0, -0x1.00e6c45ad5000p-2, -0x1.cc68d52e01203p-50},
    {0x1.4800000000000p+0, -0x1.fb9186d5e4000p-3, 0x1.d572aab993c87p-47},
    {0x1.4600000000000p+0, -0x1.ef0adcbdc6000p-3, 0x1.b26b79c86af24p-45},
    {0x1.4400000000000p+0, -0x1.e27076e2b0000p-3, 0x1.a342c2af0003cp-44},
    {0x1.4300000000000p+0, -0x1.dc1bca0abe000p-3, -0x1.8fac1a628ccc6p-44},
    {0x1.4100000000000p+0, -0x1.cf6354e09c000p-3, -0x1.771239a07d55bp-45},
    {0x1.4000000000000p+0, -0x1.c8ff7c79aa000p-3, 0x1.7794f689f8434p-45},
    {0x1.3e00000000000p+0, -0x1.bc286742d8000p-3, -0x1.9ac53f39d121cp-44},
    {0x1.3d00000000000p+0, -0x1.b5b519e8fc000p-3, 0x1.4b722ec011f31p-44},
    {0x1.3b00000000000p+0, -0x1.a8becfc882000p-3, -0x1.e3185cf21b9cfp-44},
    {0x1.3a00000000000p+0, -0x1.a23bc1fe2c000p-3, 0x1.539cd91dc9f0bp-44},
    {0x1.3800000000000p+0, -0x1.9525a9cf46000p-3, 0x1.297137d9f158fp-44},
    {0x1.3700000000000p+0, -0x1.8e928de886000p-3, -0x1.a8154b13d72d5p-44},
    {0x1.3500000000000p+0, -0x1.815c0a1436000p-3, 0x1.02a52f9201ce8p-44},
    {0x1.3400000000000p+0, -0x1.7ab890210e000p-3, 0x1.bdb9072534a58p-45},
    {0x1.3200000000000p+0, -0x1.6d60fe719e000p-3, 0x1.bc6e557134767p-44},
    {0x1.3100000000000p+0, -0x1.66acd4272a000p-3, -0x1.aa1bdbfc6c785p-44},
    {0x1.2f00000000000p+0, -0x1.59338d9982000p-3, -0x1.0ba68b7555d4ap-48},
    {0x1.2e00000000000p+0, -0x1.526e5e3a1c000p-3, 0x1.790ba37fc5238p-44},
    {0x1.2d00000000000p+0, -0x1.4ba36f39a6000p-3, 0x1.4354bb3f219e5p-44},
    {0x1.2b00000000000p+0, -0x1.3dfc2b0ecc000p-3, -0x1.8a72a62b8c13fp-45},
    {0x1.2a00000000000p+0, -0x1.371fc201e8000p-3, -0x1.ee8779b2d8abcp-44},
    {0x1.2900000000000p+0, -0x1.303d718e48000p-3, 0x1.680b5ce3ecb05p-50},
    {0x1.2700000000000p+0, -0x1.2266f190a6000p-3, 0x1.4d20ab840e7f6p-45},
    {0x1.2600000000000p+0, -0x1.1b72ad52f6000p-3, -0x1.e80a41811a396p-45},
    {0x1.2500000000000p+0, -0x1.1478584674000p-3, -0x1.563451027c750p-46},
    {0x1.2300000000000p+0, -0x1.0671512ca6000p-3, 0x1.a47579cdc0a3dp-45},
    {0x1.2200000000000p+0, -0x1.fec9131dc0000p-4, 0x1.54555d1ae6607p-44},
    {0x1.2100000000000p+0, -0x1.f0a30c0118000p-4, 0x1.d599e83368e91p-44},
    {0x1.1f00000000000p+0, -0x1.d4313d66cc000p-4, 0x1.9454379135713p-45},
    {0x1.1e00000000000p+0, -0x1.c5e548f5bc000p-4, -0x1.d0c57585fbe06p-46},
    {0x1.1d00000000000p+0, -0x1.b78c82bb10000p-4, 0x1.25ef7bc3987e7p-44},
    {0x1.1c00000000000p+0, -0x1.a926d3a4ac000p-4, -0x1.563650bd22a9cp-44},
    {0x1.1a00000000000p+0, -0x1.8c345d6318000p-4, -0x1.b20f5acb42a66p-44},
    {0x1.1900000000000p+0, -0x1.7da766d7b0000p-4, -0x1.2cc844480c89bp-44},
    {0x1.1800000000000p+0, -0x1.6f0d28ae58000p-4, 0x1.4b4641b664613p-44},
    {0x1.1700000000000p+0, -0x1.60658a9374000p-4, -0x1.0c3b1dee9c4f8p-44},
    {0x1.1600000000000p+0, -0x1.51b073f060000p-4, -0x1.83f69278e686ap-44},
    {0x1.1500000000000p+0, -0x1.42edcbea64000p-4, -0x1.bc0eeea7c9acdp-46},
    {0x1.1300000000000p+0, -0x1.253f62f0a0000p-4, -0x1.416f8fb69a701p-44},
    {0x1.1200000000000p+0, -0x1.16536eea38000p-4, 0x1.47c5e768fa309p-46},
    {0x1.1100000000000p+0, -0x1.0759835990000p-4, 0x1.b8ecfe4b59987p-44},
    {0x1.1000000000000p+0, -0x1.f0a30c0118000p-5, 0x1.d599e83368e91p-45},
    {0x1.0f00000000000p+0, -0x1.d276b8adb0000p-5, -0x1.6a423c78a64b0p-46},
    {0x1.0e00000000000p+0, -0x1.b42dd71198000p-5, 0x1.c827ae5d6704cp-46},
    {0x1.0d00000000000p+0, -0x1.95c830ec90000p-5, 0x1.c148297c5feb8p-45},
    {0x1.0b00000000000p+0, -0x1.58a5bafc90000p-5, 0x1.b2b739570ad39p-45},
    {0x1.0a00000000000p+0, -0x1.39e87b9fe8000p-5, -0x1.eafd480ad9015p-44},
    {0x1.0900000000000p+0, -0x1.1b0d989240000p-5, 0x1.3401e9ae889bbp-44},
    {0x1.0800000000000p+0, -0x1.f829b0e780000p-6, -0x1.980267c7e09e4p-45},
    {0x1.0700000000000p+0, -0x1.b9fc027b00000p-6, 0x1.b9a010ae6922ap-44},
    {0x1.0600000000000p+0, -0x1.7b91b07d60000p-6, 0x1.3b955b602ace4p-44},
    {0x1.0500000000000p+0, -0x1.3cea443470000p-6, 0x1.6a2c432d6a40bp-44},
    {0x1.0400000000000p+0, -0x1.fc0a8b0fc0000p-7, -0x1.f1e7cf6d3a69cp-50},
    {0x1.0300000000000p+0, -0x1.7dc475f820000p-7, 0x1.eb1245b5da1f5p-44},
    {0x1.0200000000000p+0, -0x1.fe02a6b100000p-8, -0x1.9e23f0dda40e4p-46},
    {0x1.0100000000000p+0, -0x1.ff00aa2b00000p-9, -0x1.0bc04a086b56ap-45},
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.fc00000000000p-1, 0x1.0101575880000p-7, 0x1.bce251998b506p-44},
    {0x1.f800000000000p-1, 0x1.0205658930000p-6, 0x1.611d27c8e8417p-44},
    {0x1.f400000000000p-1, 0x1.8492528c90000p-6, -0x1.aa0ba325a0c34p-45},
    {0x1.f000000000000p-1, 0x1.0415d89e78000p-5, -0x1.dddc7f461c516p-44},
    {0x1.ed00000000000p-1, 0x1.35c8bfaa10000p-5, 0x1.8357d5ef9eb35p-44},
    {0x1.e900000000000p-1, 0x1.788595a358000p-5, -0x1.08b0d083b3a4cp-46},
    {0x1.e500000000000p-1, 0x1.bbcebfc690000p-5, -0x1.7bf868c317c2ap-46},
    {0x1.e200000000000p-1, 0x1.eea31c0068000p-5, 0x1.c3dd83606d891p-44},
    {0x1.de00000000000p-1, 0x1.1973bd1464000p-4, 0x1.566d154f930b3p-44},
    {0x1.db00000000000p-1, 0x1.333d7f8184000p-4, -0x1.692b6a81b8848p-49},
    {0x1.d700000000000p-1, 0x1.55e10050e0000p-4, 0x1.c1d740c53c72ep-47},
    {0x1.d400000000000p-1, 0x1.700d30aeac000p-4, 0x1.c1e8da99ded32p-49},
    {0x1.d100000000000p-1, 0x1.8a6477a91c000p-4, 0x1.c28c0af9bd6dfp-44},
    {0x1.ce00000000000p-1, 0x1.a4e7640b1c000p-4, -0x1.e42b6b94407c8p-47},
    {0x1.ca00000000000p-1, 0x1.c885801bc4000p-4, 0x1.646d1c65aacd3p-45},
    {0x1.c700000000000p-1, 0x1.e3707ee304000p-4, 0x1.0f684e6766abdp-45},
    {0x1.c400000000000p-1, 0x1.fe89139dbc000p-4, 0x1.56594d82f7a82p-44},
    {0x1.c100000000000p-1, 0x1.0ce7ecdccc000p-3, 0x1.4652dabff5447p-46},
    {0x1.be00000000000p-1, 0x1.1aa2b7e240000p-3, -0x1.1ac38dde3b366p-44},
    {0x1.bb00000000000p-1, 0x1.28753bc11a000p-3, 0x1.7494e359302e6p-44},
    {0x1.b800000000000p-1, 0x1.365fcb015a000p-3, -0x1.fd3a0afb9691bp-44},
    {0x1.b500000000000p-1, 0x1.4462b9dc9c000p-3, -0x1.84858a711b062p-44},
    {0x1.b200000000000p-1, 0x1.527e5e4a1c000p-3, -0x1.4e60b8d4b411dp-44},
    {0x1.af00000000000p-1, 0x1.60b3100b0a000p-3, -0x1.71456c988f814p-44},
    {0x1.ac00000000000p-1, 0x1.6f0128b756000p-3, 0x1.577390d31ef0fp-44},
    {0x1.aa00000000000p-1, 0x1.7898d85444000p-3, 0x1.8e67be3dbaf3fp-44},
    {0x1.a700000000000p-1, 0x1.871213750e000p-3, 0x1.328eb42f9af75p-44},
    {0x1.a400000000000p-1, 0x1.95a5adcf70000p-3, 0x1.7f22858a0ff6fp-47},
    {0x1.a100000000000p-1, 0x1.a454082e6a000p-3, 0x1.60a77c81f7171p-44},
    {0x1.9f00000000000p-1, 0x1.ae2ca6f672000p-3, 0x1.7a8d5ae54f550p-44},
    {0x1.9c00000000000p-1, 0x1.bd087383be000p-3, -0x1.d4bc4595412b6p-45},
    {0x1.9a00000000000p-1, 0x1.c6ffbc6f00000p-3, 0x1.ee138d3a69d43p-44},
    {0x1.9700000000000p-1, 0x1.d60a17f904000p-3, -0x1.5d6e06fc20d39p-44},
    {0x1.9500000000000p-1, 0x1.e020cc6236000p-3, -0x1.52b00adb91424p-45},
    {0x1.9200000000000p-1, 0x1.ef5ade4dd0000p-3, -0x1.a211565bb8e11p-51},
    {0x1.9000000000000p-1, 0x1.f991c6cb3c000p-3, -0x1.90d04cd7cc834p-44},
    {0x1.8d00000000000p-1, 0x1.047e60cde8000p-2, 0x1.dbdf10d397f3cp-45},
    {0x1.8b00000000000p-1, 0x1.09aa572e6c000p-2, 0x1.b50a1e1734342p-44},
    {0x1.8800000000000p-1, 0x1.1178e8227e000p-2, 0x1.1ef78ce2d07f2p-44},
    {0x1.8600000000000p-1, 0x1.16b5ccbad0000p-2, -0x1.23299042d74bfp-44},
    {0x1.8400000000000p-1, 0x1.1bf99635a7000p-2, -0x1.1ac89575c2125p-44},
    {0x1.8200000000000p-1, 0x1.214456d0ec000p-2, -0x1.caf0428b728a3p-44},
    {0x1.7f00000000000p-1, 0x1.2941afb187000p-2, -0x1.210c2b730e28bp-44},
    {0x1.7d00000000000p-1, 0x1.2e9e2bce12000p-2, 0x1.4300c128d1dc2p-45},
    {0x1.7b00000000000p-1, 0x1.3401e12aed000p-2, -0x1.17c73556e291dp-44},
    {0x1.7900000000000p-1, 0x1.396ce359bc000p-2, -0x1.5839c5663663dp-47},
    {0x1.7600000000000p-1, 0x1.419b423d5f000p-2, -0x1.ce379226de3ecp-44},
    {0x1.7400000000000p-1, 0x1.4718dc271c000p-2, 0x1.06c18fb4c14c5p-44},
    {0x1.7200000000000p-1, 0x1.4c9e09e173000p-2, -0x1.e20891b0ad8a4p-45},
    {0x1.7000000000000p-1, 0x1.522ae0738a000p-2, 0x1.ebe708164c759p-45},
    {0x1.6e00000000000p-1, 0x1.57bf753c8d000p-2, 0x1.fadedee5d40efp-46},
    {0x1.6c00000000000p-1, 0x1.5d5bddf596000p-2, -0x1.a0b2a08a465dcp-47},
    {0x1.6a00000000000p-1, 0x1.630030b3ab000p-2, -0x1.db623e731ae00p-45},
    {0x1.6800000000000p-1, 0x1.68ac83e9c7000p-2, -0x1.7af966c548a30p-44},
    {0x1.6600000000000p-1, 0x1.6e60ee6af2000p-2, -0x1.a37a6a0f7749ep-44},
    {0x1.6400000000000p-1, 0x1.741d876c68000p-2, -0x1.13a7b5b11cfa7p-44},
    {0x1.6200000000000p-1, 0x1.79e26687d0000p-2, -0x1.309c168817444p-44},
    {0x1.6000000000000p-1, 0x1.7fafa3bd81000p-2, 0x1.46fb79bf6d4cbp-44},
    {0x1.5e00000000000p-1, 0x1.85855776dd000p-2, -0x1.015486666443bp-44},
    {0x1.5d00000000000p-1, 0x1.8873658328000p-2, -0x1.988e21f7fc497p-45},
    {0x1.5b00000000000p-1, 0x1.8e55f9b34a000p-2, -0x1.1f21d89c89c45p-44},
    {0x1.5900000000000p-1, 0x1.9441434a03000p-2, 0x1.2cb81c95fff43p-45},
    {0x1.5700000000000p-1, 0x1.9a355c33bd000p-2, 0x1.ae73535438bebp-44},
};

inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

/// ln 2 with 42 significant bits (times any exponent of a double it is exact), and the rest.
inline constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
inline constexpr double ln2_lo = 0x1.ef35793c76730p-45;
/// ln 2 as a double-double rounded to nearest.
inline constexpr DoubleDouble ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

/// x as a double for integers |x| < 2^51, without a 64-bit integer conversion (which AVX2 lacks).
inline double to_double(std::int64_t x) noexcept {
    constexpr double shifter = 0x1.8p52;
    return double_of(bits_of(shifter) + static_cast<std::uint64_t>(x)) - shifter;
}

/// 2^k for -1022 <= k <= 1023; k == 1024 gives infinity.
inline double power_of_two(std::int64_t k) noexcept {
    return double_of(static_cast<std::uint64_t>(k + 1023) << 52);
}

/// x * 2^k for -1076 <= k <= 1025 in two exact steps; only a result below 2^-1022 is rounded.
inline double scale(double x, std::int64_t k) noexcept {
    const std::int64_t half = k >> 1;
    return x * power_of_two(half) * power_of_two(k - half);
}

/// (hi + lo) * 2^k for 1 <= hi + lo < 2 and -1076 <= k <= 1025, rounded once also where the result
/// is subnormal: there 1 + (hi + lo) * 2^(k + 1022) rounds at the subnormals' last place.
inline double scale_rounded(DoubleDouble v, std::int64_t k) noexcept {
    const double normal = scale(v.hi + v.lo, k);
    const double s = power_of_two(k < -1022 ? k + 1022 : 0);
    const double t_hi = v.hi * s;
    const double u = 1.0 + t_hi;
    const double tail = ((1.0 - u) + t_hi) + v.lo * s;
    const double subnormal = ((u + tail) - 1.0) * 0x1p-1022;
    return select(normal < 0x1p-1022, subnormal, normal);
}

/// e^x as (m.hi + m.lo) * 2^exponent, m.hi = 2^(j/128) from the table.
struct ScaledExp {
    DoubleDouble m;
    std::int64_t exponent;
};

/// hi = k ln2/128 + reduced + rest with |reduced| <= 0.0028: reduced is exact, rest is the part
/// of k ln2/128 beyond the 35 bits of its first term.
struct ExpReduction {
    double reduced;
    double rest;
    std::int64_t k;
};

inline ExpReduction exp_reduce(double hi) noexcept {
    constexpr double shifter = 0x1.8p52;
    constexpr double scaled_inverse_ln2 = 0x1.71547652b82fep+7;  // 128 / ln 2
    constexpr double ln2_128_hi = 0x1.62e42fef80000p-8;          // ln 2 / 128, 35 bits
    constexpr double ln2_128_lo = 0x1.1cf79abc9e3b4p-43;
    const double shifted = hi * scaled_inverse_ln2 + shifter;
    const double kd = shifted - shifter;
    return {hi - kd * ln2_128_hi, -(kd * ln2_128_lo),
            static_cast<std::int64_t>(bits_of(shifted) - bits_of(shifter))};
}

/// e^r - 1 - r on |r| <= 0.0029: the Taylor series to r^6 is within 2^-70 |r| of it, so that
/// e^x - 1 keeps that relative accuracy where it is as small as r.
inline double exp_polynomial(double r) noexcept {
    return r * r *
           (0x1.0p-1 + r * (0x1.5555555555555p-3 +
                            r * (0x1.5555555555555p-5 +
                                 r * (0x1.1111111111111p-7 + r * 0x1.6c16c16c16c17p-10))));
}

/// e^(hi + lo) for |hi| <= 746 and |lo| <= 2^-40, relative error below 2^-60.
inline ScaledExp exp_parts(double hi, double lo) noexcept {
    const ExpReduction e = exp_reduce(hi);
    const double r = (e.reduced + e.rest) + lo;
    const double p = r + exp_polynomial(r);
    const ExpEntry& t = exp_table[e.k & 127];
    return {{t.hi, t.lo + t.hi * p}, e.k >> 7};
}

/// e^(x + lo) - 1 as a double-double for x in [-40, 709], |lo| < 2^-40, relative error below
/// 2^-60: with the reduced argument and the largest products exact, the cancellation against 1
/// costs nothing.
inline DoubleDouble expm1_parts(double x, double lo = 0.0) noexcept {
    const ExpReduction e = exp_reduce(x);
    const DoubleDouble r = two_sum(e.reduced, e.rest + lo);
    const double p_lo = r.lo + exp_polynomial(r.hi);
    const ExpEntry& t = exp_table[e.k & 127];
    const double s = power_of_two(e.k >> 7);
    const DoubleDouble a = two_sum(s * t.hi, -1.0);
    const DoubleDouble b = two_product(t.hi, r.hi);
    const DoubleDouble c = two_sum(a.hi, s * b.hi);
    const double tail = (a.lo + c.lo) + s * (b.lo + (t.hi * p_lo + t.lo * (1.0 + r.hi)));
    return fast_two_sum(c.hi, tail);
}

/// The ScaledExp of x for x in [0, 711], its mantissa renormalised, with 1/m as well.
struct ScaledExpAndInverse {
    DoubleDouble m;
    DoubleDouble inverse;
    std::int64_t exponent;
};

inline ScaledExpAndInverse exp_and_inverse(double x) noexcept {
    const ScaledExp e = exp_parts(x, 0.0);
    const DoubleDouble m = fast_two_sum(e.m.hi, e.m.lo);
    const double q = 1.0 / m.hi;
    const DoubleDouble qm = two_product(q, m.hi);
    const double rest = ((1.0 - qm.hi) - qm.lo) - q * m.lo;
    return {m, {q, q * rest}, e.exponent};
}

/// log(x) as a double-double for finite x > 0 (subnormals included): relative error near 2^-68
/// with the square of the remainder in double-double (for pow), near 2^-61 without.
template <bool exact_square = false>
inline DoubleDouble log_parts(double x) noexcept {
    const bool subnormal = x < 0x1p-1022;
    const std::uint64_t ix = bits_of(select(subnormal, x * 0x1p52, x));
    const std::uint64_t offset = ix - log_range_start;
    const double exponent =
        to_double(static_cast<std::int64_t>(offset) >> 52) - select(subnormal, 52.0, 0.0);
    const std::uint64_t i = (offset >> 45) & 127;
    const double z = double_of(ix - (offset & 0xfff0000000000000));
    const LogEntry& t = log_table[i];
    // r = z * inverse - 1 exactly: z's top 44 bits times the 9-bit inverse is exact and within
    // 0.005 of 1, and the low 9 bits give an exact second product.
    const double z_hi = double_of(bits_of(z) & ~std::uint64_t{0x1ff});
    const DoubleDouble r = two_sum(z_hi * t.inverse - 1.0, (z - z_hi) * t.inverse);
    const double rh = r.hi;
    const double rl = r.lo;
    // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4 + ... + r^6/9); |r| < 0.0048.
    const double square = rh * rh;
    const double cube =
        rh * square *
            (0x1.5555555555555p-2 +
             rh * (-0x1.0p-2 + rh * (0x1.999999999999ap-3 +
                                     rh * (-0x1.5555555555555p-3 +
                                           rh * (0x1.2492492492492p-3 +
                                                 rh * (-0x1.0p-3 + rh * 0x1.c71c71c71c71cp-4)))))) +
        square * rl;
    // Exact: both terms are multiples of 2^-42 below 2^11.
    const double base = exponent * ln2_hi + t.log_hi;
    const DoubleDouble s1 = two_sum(base, rh);
    const double tail = (exponent * ln2_lo + t.log_lo) + ((rl - rh * rl) + cube);
    if constexpr (exact_square) {
        const DoubleDouble sq = two_product(rh, rh);
        const DoubleDouble s2 = two_sum(s1.hi, -0.5 * sq.hi);
        return fast_two_sum(s2.hi, (s1.lo + s2.lo) + (tail - 0.5 * sq.lo));
    } else {
        return fast_two_sum(s1.hi, (s1.lo - 0.5 * square) + tail);
    }
}

/// log(hi + lo) for a double-double with hi > 0 normal and |lo| <= 2^-52 hi (the correction
/// of lo / hi, needed only near 1, is left out above 2^900 where the split would overflow).
inline DoubleDouble log_parts(DoubleDouble x) noexcept {
    const DoubleDouble l = log_parts(x.hi);
    // log(hi + lo) = log(hi) + log1p(q) with q = lo / hi taken to double-double.
    const double q = x.lo / x.hi;
    const DoubleDouble qh = two_product(q, x.hi);
    const double q_lo = select(x.hi < 0x1p900, ((x.lo - qh.hi) - qh.lo) / x.hi, 0.0);
    const DoubleDouble s = two_sum(l.hi, q);
    return {s.hi, s.lo + ((l.lo + q_lo) - 0.5 * q * q)};
}

/// x * y for a double-double x and a double y.
inline DoubleDouble times(DoubleDouble x, DoubleDouble y) noexcept {
    const DoubleDouble p = two_product(x.hi, y.hi);
    return {p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi)};
}

/// The value of a logarithm at x > 0 from its double-double, with log(0) = -inf, log(x < 0) = NaN,
/// log(inf) = inf and NaN kept.
inline double log_result(double x, double finite) noexcept {
    const double r = select(x == 0.0, -infinity, finite);
    return select(x < 0.0, not_a_number, select(x < infinity, r, x + x));
}

/// x limited to [lo, hi]; NaN becomes hi (the caller selects its own result for NaN).
inline double clamp(double x, double lo, double hi) noexcept {
    return select(x < hi, select(x > lo, x, lo), hi);
}

/// x itself where the logarithm's kernel cannot take it (zero, negative, infinite, NaN).
inline double log_argument(double x) noexcept { return select((x > 0.0) & (x < infinity), x, 1.0); }

/// Whether |y| is an integer, for y >= 0 (infinity counts as one).
inline bool is_integer(double y) noexcept {
    constexpr double two52 = 0x1p52;
    return (y >= two52) | ((y + two52) - two52 == y);
}

/// pow(x, y) from e^(y log|x|) (magnitude, for finite nonzero x) and the special cases.
inline double pow_result(double x, double y, double magnitude) noexcept {
    const double ax = abs(x);
    const double ay = abs(y);
    const bool y_integer = is_integer(ay);
    const bool y_odd = y_integer & !is_integer(0.5 * ay);
    const double finite = select((x < 0.0) & !y_integer, not_a_number, magnitude);
    // x == +-0 or +-inf: 0 or inf by the sign of y (and of log|x|), negative for an odd y.
    const double zero_or_inf = select((ax == 0.0) == (y < 0.0), infinity, 0.0);
    const bool edge_x = (ax == 0.0) | (ax == infinity);
    const double unsigned_result = select(edge_x, zero_or_inf, finite);
    const bool negative = y_odd & ((bits_of(x) >> 63) != 0);
    const double signed_result = select(negative, -unsigned_result, unsigned_result);
    // y == +-inf: 1 for |x| == 1, else 0 or inf by whether |x| < 1 and the sign of y.
    const double y_infinite =
        select(ax == 1.0, 1.0, select((ax < 1.0) == (y < 0.0), infinity, 0.0));
    const double r = select(ay == infinity, y_infinite, signed_result);
    const double nan_checked = select((x != x) | (y != y), x + y, r);
    return select((y == 0.0) | (x == 1.0), 1.0, nan_checked);
}

// Kernels of the float overloads: plain double arithmetic, relative error near 2^-38 or better,
// which a single rounding to float turns into at most 0.5 ulp + 2^-14.

/// e^x for x in [-104, 90]: the table and the Taylor series to r^3.
inline double exp_in_double(double x) noexcept {
    const ExpReduction e = exp_reduce(x);
    const double r = e.reduced + e.rest;
    const double p = r + r * r * (0x1.0p-1 + r * 0x1.5555555555555p-3);
    const double t = exp_table[e.k & 127].hi;
    return (t + t * p) * power_of_two(e.k >> 7);
}

/// e^x - 1 for x in [-20, 90], accurate relative to the result near 0.
inline double expm1_in_double(double x) noexcept {
    const ExpReduction e = exp_reduce(x);
    const double r = e.reduced + e.rest;
    const double p = r + r * r * (0x1.0p-1 + r * (0x1.5555555555555p-3 + r * 0x1.5555555555555p-5));
    const double st = exp_table[e.k & 127].hi * power_of_two(e.k >> 7);
    return (st - 1.0) + st * p;
}

/// log(x) for x > 0 normal: the table and the series of log1p to r^5.
inline double log_in_double(double x) noexcept {
    const std::uint64_t ix = bits_of(x);
    const std::uint64_t offset = ix - log_range_start;
    const double exponent = to_double(static_cast<std::int64_t>(offset) >> 52);
    const std::uint64_t i = (offset >> 45) & 127;
    const double z = double_of(ix - (offset & 0xfff0000000000000));
    const LogEntry& t = log_table[i];
    const double r = z * t.inverse - 1.0;
    const double series =
        r -
        r * r * (0x1.0p-1 - r * (0x1.5555555555555p-2 - r * (0x1.0p-2 - r * 0x1.999999999999ap-3)));
    return (exponent * ln2.hi + t.log_hi) + series;
}

/// log(1 + x) for x > -1, accurate relative to the result near 0.
inline double log1p_in_double(double x) noexcept {
    const double w = 1.0 + x;
    return log_in_double(w) + (x - (w - 1.0)) / w;
}

}  // namespace detail

/// e^x.
inline double exp(double x) noexcept {
    const double clamped = detail::clamp(x, -745.2, 709.8);
    const detail::ScaledExp e = detail::exp_parts(clamped, 0.0);
    return detail::select(x == x, detail::scale_rounded(e.m, e.exponent), x + x);
}

/// e^x - 1, accurate relative to the result near 0.
inline double expm1(double x) noexcept {
    // Below -40 the result rounds to -1; above log(DBL_MAX) it overflows.
    // Above 709, 2 e^(x - ln 2) - 1 keeps the scale factor of the kernel finite.
    constexpr double overflow = 0x1.62e42fefa39efp+9;
    const bool large = x > 709.0;
    const double shift = detail::select(large, detail::ln2_hi, 0.0);
    const detail::DoubleDouble e = detail::expm1_parts(detail::clamp(x, -40.0, overflow) - shift,
                                                       -detail::select(large, detail::ln2_lo, 0.0));
    const double sum = e.hi + e.lo;
    const double r =
        detail::select(x > overflow, detail::infinity, detail::select(large, 2.0 * sum + 1.0, sum));
    return detail::select((x == 0.0) | (x != x), x + x, r);
}

/// The natural logarithm.
inline double log(double x) noexcept {
    const detail::DoubleDouble l = detail::log_parts(detail::log_argument(x));
    return detail::log_result(x, l.hi + l.lo);
}

/// log(1 + x), accurate relative to the result near 0.
inline double log1p(double x) noexcept {
    const bool inside = (x > -1.0) & (x < detail::infinity);
    const detail::DoubleDouble u = detail::two_sum(1.0, detail::select(inside, x, 0.0));
    const detail::DoubleDouble l = detail::log_parts(u);
    const double r = l.hi + l.lo;
    const double edge = detail::select(x == -1.0, -detail::infinity,
                                       detail::select(x < -1.0, detail::not_a_number, x + x));
    return detail::select(inside & (x != 0.0), r, edge);
}

/// The base-2 logarithm; exact at powers of two.
inline double log2(double x) noexcept {
    constexpr detail::DoubleDouble inverse_ln2 = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};
    const detail::DoubleDouble l =
        detail::times(detail::log_parts(detail::log_argument(x)), inverse_ln2);
    return detail::log_result(x, l.hi + l.lo);
}

/// The base-10 logarithm.
inline double log10(double x) noexcept {
    constexpr detail::DoubleDouble inverse_ln10 = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};
    const detail::DoubleDouble l =
        detail::times(detail::log_parts(detail::log_argument(x)), inverse_ln10);
    return detail::log_result(x, l.hi + l.lo);
}

/// x^y with the special cases of C99 Annex F: pow(x, +-0) = 1 and pow(1, y) = 1 even for NaN,
/// a negative x needs an integer y (else NaN) and gives a negative result for an odd one.
inline double pow(double x, double y) noexcept {
    // e^(y log|x|) with the product in double-double; out of range it saturates to inf or 0.
    const detail::DoubleDouble l = detail::log_parts<true>(detail::log_argument(detail::abs(x)));
    const double yf = detail::select(detail::abs(y) < detail::infinity, y, 0.0);
    const detail::DoubleDouble w = detail::times(l, detail::DoubleDouble{yf, 0.0});
    const bool in_range = (w.hi < 709.9) & (w.hi > -745.2);
    const double w_hi = detail::select(in_range, w.hi, detail::select(w.hi > 0.0, 709.9, -745.2));
    const detail::ScaledExp e = detail::exp_parts(w_hi, detail::select(in_range, w.lo, 0.0));
    return detail::pow_result(x, y, detail::scale_rounded(e.m, e.exponent));
}

/// e^x, evaluated in double (relative error below 2^-38) and rounded once.
inline float exp(float x) noexcept {
    const double xd = x;
    const double r = detail::exp_in_double(detail::clamp(xd, -104.0, 89.0));
    return static_cast<float>(detail::select(xd == xd, r, xd + xd));
}

/// e^x - 1, accurate relative to the result near 0.
inline float expm1(float x) noexcept {
    const double xd = x;
    const double r = detail::expm1_in_double(detail::clamp(xd, -20.0, 89.0));
    return static_cast<float>(detail::select((xd == 0.0) | (xd != xd), xd + xd, r));
}

/// The natural logarithm.
inline float log(float x) noexcept {
    const double xd = x;
    return static_cast<float>(
        detail::log_result(xd, detail::log_in_double(detail::log_argument(xd))));
}

/// log(1 + x), accurate relative to the result near 0.
inline float log1p(float x) noexcept {
    const double xd = x;
    const bool inside = (xd > -1.0) & (xd < detail::infinity);
    const double r = detail::log1p_in_double(detail::select(inside, xd, 0.0));
    const double edge = detail::select(xd == -1.0, -detail::infinity,
                                       detail::select(xd < -1.0, detail::not_a_number, xd + xd));
    return static_cast<float>(detail::select(inside & (xd != 0.0), r, edge));
}

/// The base-2 logarithm; exact at powers of two.
inline float log2(float x) noexcept {
    const double xd = x;
    const double l = detail::log_in_double(detail::log_argument(xd)) * 0x1.71547652b82fep+0;
    return static_cast<float>(detail::log_result(xd, l));
}

/// The base-10 logarithm.
inline float log10(float x) noexcept {
    const double xd = x;
    const double l = detail::log_in_double(detail::log_argument(xd)) * 0x1.bcb7b1526e50ep-2;
    return static_cast<float>(detail::log_result(xd, l));
}

/// x^y with the special cases of the double overload, evaluated in double and rounded once.
inline float pow(float x, float y) noexcept {
    const double xd = x;
    const double yd = y;
    const double l = detail::log_in_double(detail::log_argument(detail::abs(xd)));
    const double w = detail::select(detail::abs(yd) < detail::infinity, yd, 0.0) * l;
    return static_cast<float>(
        detail::pow_result(xd, yd, detail::exp_in_double(detail::clamp(w, -104.0, 89.0))));
}

}  // namespace ferrowyn::math
