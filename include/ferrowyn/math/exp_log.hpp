#pragma once
// Exponentials, logarithms and powers of double and float. Every function is straight-line code
// over IEEE +, -, *, / and integer operations, with its special cases folded in by selects, so a
// plain loop over an array vectorises and every CPU and vector width gives the same bits.
//
// The kernels work in double-double: e^(hi + lo) comes from a table of 2^(j/128) and a short
// polynomial, log(x) from a table of 1/c and log(c) at 128 points c around 1 and the series of
// log1p on the small remainder. The float overloads evaluate in double and round once.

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
    double inv_hi;  // 1/c as inv_hi + inv_lo
    double inv_lo;
    double log_hi;  // log(c) as log_hi + log_lo
    double log_lo;
};

/// The bits of the lowest point of the range [0.748046875, 1.49609375) that every positive x is
/// scaled into; the range is cut into 128 pieces of 2^45 bit patterns, and 1 is the centre c of
/// piece 64.
inline constexpr std::uint64_t log_range_start = 0x3fe7f00000000000;

/// For piece i: 1/c and log(c), where c is the double with bits log_range_start + (2i + 1) * 2^44.
inline constexpr LogEntry log_table[128] = {
    {0x1.5555555555555p+0, 0x1.5555555555555p-54, -0x1.269621134db92p-2, -0x1.e0efadd9db02bp-56},
    {0x1.5390948f40febp+0, -0x1.c84a47a07f563p-55, -0x1.214456d0eb8d4p-2, -0x1.f7ae91aeba60ap-57},
    {0x1.51d07eae2f815p+0, 0x1.d07eae2f8151dp-56, -0x1.1bf99635a6b95p-2, 0x1.12aeb84249223p-57},
    {0x1.5015015015015p+0, 0x1.5015015015015p-60, -0x1.16b5ccbacfb73p-2, -0x1.66fbd28b40935p-56},
    {0x1.4e5e0a72f0539p+0, 0x1.e0a72f0539783p-54, -0x1.1178e8227e47cp-2, 0x1.0e63a5f01c691p-57},
    {0x1.4cab88725af6ep+0, 0x1.d3d137e0cfeb3p-54, -0x1.0c42d676162e3p-2, -0x1.162c79d5d11eep-58},
    {0x1.4afd6a052bf5bp+0, -0x1.fad40a57eb503p-54, -0x1.07138604d5862p-2, -0x1.cdb16ed4e9138p-56},
    {0x1.49539e3b2d067p+0, -0x1.5de8d81edfd6dp-56, -0x1.01eae5626c691p-2, 0x1.18290bd2932e2p-59},
    {0x1.47ae147ae147bp+0, -0x1.eb851eb851eb8p-56, -0x1.f991c6cb3b379p-3, -0x1.f665066f980a2p-57},
    {0x1.460cbc7f5cf9ap+0, 0x1.c051832f1fd74p-56, -0x1.ef5ade4dcffe6p-3, 0x1.08ab2ddc708a0p-58},
    {0x1.446f86562d9fbp+0, -0x1.1be1958b67ebcp-56, -0x1.e530effe71012p-3, -0x1.2276041f43042p-59},
    {0x1.42d6625d51f87p+0, -0x1.064e2febd299ep-56, -0x1.db13db0d48940p-3, -0x1.aa11d49f96cb9p-58},
    {0x1.4141414141414p+0, 0x1.4141414141414p-56, -0x1.d1037f2655e7bp-3, -0x1.60629242471a2p-57},
    {0x1.3fb013fb013fbp+0, 0x1.3fb013fb013fbp-60, -0x1.c6ffbc6f00f71p-3, 0x1.8e58b2c57a4a5p-57},
    {0x1.3e22cbce4a902p+0, 0x1.f1165e7254814p-54, -0x1.bd087383bd8adp-3, -0x1.dd355f6a516d7p-60},
    {0x1.3c995a47babe7p+0, 0x1.1013c995a47bbp-54, -0x1.b31d8575bce3dp-3, 0x1.6353ab386a94dp-57},
    {0x1.3b13b13b13b14p+0, -0x1.3b13b13b13b14p-54, -0x1.a93ed3c8ad9e3p-3, -0x1.bcafa9de97203p-57},
    {0x1.3991c2c187f63p+0, 0x1.b8f4f9e027324p-55, -0x1.9f6c407089664p-3, -0x1.35a19605e67efp-59},
    {0x1.3813813813814p+0, -0x1.fb1fb1fb1fb20p-54, -0x1.95a5adcf7017fp-3, -0x1.142c507fb7a3dp-58},
    {0x1.3698df3de0748p+0, -0x1.ab1232f514a02p-54, -0x1.8beafeb38fe8cp-3, -0x1.55aa8b6997a40p-58},
    {0x1.3521cfb2b78c1p+0, 0x1.a90e7d95bc60ap-55, -0x1.823c16551a3c2p-3, 0x1.1232ce70be781p-57},
    {0x1.33ae45b57bcb2p+0, -0x1.f3fb3146e92a1p-56, -0x1.7898d85444c73p-3, -0x1.ef8f6ebcfb201p-58},
    {0x1.323e34a2b10bfp+0, 0x1.9b8396ba9de81p-54, -0x1.6f0128b756abcp-3, 0x1.8de59c21e166cp-57},
    {0x1.30d190130d190p+0, 0x1.30d190130d190p-56, -0x1.6574ebe8c133ap-3, 0x1.d34f0f4621bedp-60},
    {0x1.2f684bda12f68p+0, 0x1.2f684bda12f68p-54, -0x1.5bf406b543db2p-3, 0x1.1f5b44c0df7e7p-61},
    {0x1.2e025c04b8097p+0, 0x1.2e025c04b8097p-60, -0x1.527e5e4a1b58dp-3, 0x1.71a9682395bfdp-61},
    {0x1.2c9fb4d812ca0p+0, -0x1.2c9fb4d812ca0p-54, -0x1.4913d8333b561p-3, 0x1.0d5604930f135p-58},
    {0x1.2b404ad012b40p+0, 0x1.2b404ad012b40p-54, -0x1.3fb45a59928ccp-3, 0x1.d87e6a354d056p-57},
    {0x1.29e4129e4129ep+0, 0x1.04a7904a7904ap-54, -0x1.365fcb0159016p-3, -0x1.7d411a5b944adp-58},
    {0x1.288b01288b013p+0, -0x1.dd3fb5dd3fb5ep-54, -0x1.2d1610c86813ap-3, 0x1.499a3f25af95fp-58},
    {0x1.27350b8812735p+0, 0x1.71024e6a17102p-57, -0x1.23d712a49c202p-3, 0x1.6e38161051d69p-57},
    {0x1.25e22708092f1p+0, 0x1.3840497889c20p-56, -0x1.1aa2b7e23f72ap-3, 0x1.c6ef1d9b2ef7ep-59},
    {0x1.2492492492492p+0, 0x1.2492492492492p-54, -0x1.1178e8227e47cp-3, 0x1.0e63a5f01c691p-58},
    {0x1.23456789abcdfp+0, 0x1.23456789abcdfp-60, -0x1.08598b59e3a07p-3, 0x1.dd7009902bf32p-57},
    {0x1.21fb78121fb78p+0, 0x1.21fb78121fb78p-56, -0x1.fe89139dbd566p-4, 0x1.ac9f4215f9393p-58},
    {0x1.20b470c67c0d9p+0, -0x1.e2adac8bd766ap-54, -0x1.ec739830a1120p-4, 0x1.a2bf991780d3fp-59},
    {0x1.1f7047dc11f70p+0, 0x1.1f7047dc11f70p-54, -0x1.da727638446a2p-4, -0x1.401fa71733019p-58},
    {0x1.1e2ef3b3fb874p+0, 0x1.0c4c0478bbcedp-54, -0x1.c885801bc4b23p-4, -0x1.a38cb559a6706p-58},
    {0x1.1cf06ada2811dp+0, -0x1.f2a4bafdc61f3p-57, -0x1.b6ac88dad5b1cp-4, 0x1.0057eed1ca59fp-59},
    {0x1.1bb4a4046ed29p+0, 0x1.1bb4a4046ed29p-60, -0x1.a4e7640b1bc38p-4, 0x1.5b5ca203e4259p-58},
    {0x1.1a7b9611a7b96p+0, 0x1.1a7b9611a7b96p-56, -0x1.9335e5d594989p-4, 0x1.478a85704ccb7p-58},
    {0x1.19453808ca29cp+0, 0x1.19453808ca29cp-58, -0x1.8197e2f40e3f0p-4, -0x1.b9f2dffbeed43p-60},
    {0x1.1811811811812p+0, -0x1.fb9fb9fb9fba0p-54, -0x1.700d30aeac0e1p-4, 0x1.72566212cdd05p-61},
    {0x1.16e0689427379p+0, -0x1.4b2a7c2fee920p-56, -0x1.5e95a4d9791cbp-4, -0x1.f38745c5c450ap-58},
    {0x1.15b1e5f75270dp+0, 0x1.15b1e5f75270dp-58, -0x1.4d3115d207eacp-4, -0x1.769f42c7842ccp-58},
    {0x1.1485f0e0acd3bp+0, 0x1.a31b011485f0ep-54, -0x1.3bdf5a7d1ee64p-4, -0x1.7a976d3b5b45fp-59},
    {0x1.135c81135c811p+0, 0x1.ae4089ae4089bp-55, -0x1.2aa04a44717a5p-4, 0x1.d15d38d2fa3f7p-58},
    {0x1.12358e75d3033p+0, 0x1.a82ad85e42690p-54, -0x1.1973bd1465567p-4, 0x1.7558367a6acf6p-59},
    {0x1.1111111111111p+0, 0x1.1111111111111p-56, -0x1.08598b59e3a07p-4, 0x1.dd7009902bf32p-58},
    {0x1.0fef010fef011p+0, -0x1.0fef010fef011p-60, -0x1.eea31c006b87cp-5, 0x1.3e4fc93b7b66cp-59},
    {0x1.0ecf56be69c90p+0, -0x1.0ecf56be69c90p-55, -0x1.ccb73cdddb2ccp-5, 0x1.e48fb0500efd4p-59},
    {0x1.0db20a88f4696p+0, -0x1.9cf8a021b6415p-54, -0x1.aaef2d0fb10fcp-5, -0x1.a353bb42e0addp-61},
    {0x1.0c9714fbcda3bp+0, -0x1.f79b47582192ep-55, -0x1.894aa149fb343p-5, -0x1.a8be97660a23dp-60},
    {0x1.0b7e6ec259dc8p+0, -0x1.b2ad73fbd2064p-54, -0x1.67c94f2d4bb58p-5, -0x1.0413e6505e603p-59},
    {0x1.0a6810a6810a7p+0, -0x1.fbd65fbd65fbdp-54, -0x1.466aed42de3eap-5, 0x1.cdd6f7f4a137ep-59},
    {0x1.0953f39010954p+0, -0x1.8dfded5818dfep-57, -0x1.252f32f8d183fp-5, 0x1.947f792615916p-59},
    {0x1.0842108421084p+0, 0x1.0842108421084p-55, -0x1.0415d89e74444p-5, -0x1.c05cf1d753622p-59},
    {0x1.073260a47f7c6p+0, 0x1.b3eb701073261p-54, -0x1.c63d2ec14aaf2p-6, 0x1.ce030a686bd86p-60},
    {0x1.0624dd2f1a9fcp+0, -0x1.89374bc6a7efap-56, -0x1.8492528c8cabfp-6, 0x1.d192d0619fa67p-60},
    {0x1.05197f7d73404p+0, 0x1.465fdf5cd0105p-56, -0x1.432a925980cc1p-6, 0x1.8cdaf39004192p-60},
    {0x1.0410410410410p+0, 0x1.0410410410410p-54, -0x1.0205658935847p-6, -0x1.27c8e8416e71fp-60},
    {0x1.03091b51f5e1ap+0, 0x1.3bb3194be3ab0p-54, -0x1.82448a388a2aap-7, -0x1.04b16137f09a0p-62},
    {0x1.0204081020408p+0, 0x1.0204081020408p-56, -0x1.010157588de71p-7, -0x1.46662d417ced0p-62},
    {0x1.0101010101010p+0, 0x1.0101010101010p-56, -0x1.0080559588b35p-8, -0x1.f96638cf63677p-62},
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.fc07f01fc07f0p-1, 0x1.fc07f01fc07f0p-57, 0x1.fe02a6b106789p-8, -0x1.e44b7e3711ebfp-67},
    {0x1.f81f81f81f820p-1, -0x1.f81f81f81f820p-55, 0x1.fc0a8b0fc03e4p-7, -0x1.83092c59642a1p-62},
    {0x1.f44659e4a4271p-1, 0x1.5fc17734c36b8p-55, 0x1.7b91b07d5b11bp-6, -0x1.5b602ace3a510p-60},
    {0x1.f07c1f07c1f08p-1, -0x1.f07c1f07c1f08p-56, 0x1.f829b0e783300p-6, 0x1.33e3f04f1ef23p-60},
    {0x1.ecc07b301ecc0p-1, 0x1.ecc07b301ecc0p-55, 0x1.39e87b9febd60p-5, -0x1.5bfa937f551bbp-59},
    {0x1.e9131abf0b767p-1, 0x1.503d226357e17p-56, 0x1.77458f632dcfcp-5, 0x1.18d3ca87b9296p-59},
    {0x1.e573ac901e574p-1, -0x1.4dbf86a314dc0p-55, 0x1.b42dd711971bfp-5, -0x1.eb9759c130499p-60},
    {0x1.e1e1e1e1e1e1ep-1, 0x1.e1e1e1e1e1e1ep-57, 0x1.f0a30c01162a6p-5, 0x1.85f325c5bbacdp-59},
    {0x1.de5d6e3f8868ap-1, 0x1.1c077975b8fe2p-55, 0x1.16536eea37ae1p-4, -0x1.79da3e8c22cdap-60},
    {0x1.dae6076b981dbp-1, -0x1.9f89467e251a0p-57, 0x1.341d7961bd1d1p-4, -0x1.b599f227becbbp-58},
    {0x1.d77b654b82c34p-1, -0x1.ba03aef6ca970p-55, 0x1.51b073f06183fp-4, 0x1.a49e39a1a8be4p-58},
    {0x1.d41d41d41d41dp-1, 0x1.0750750750750p-55, 0x1.6f0d28ae56b4cp-4, -0x1.906d99184b992p-58},
    {0x1.d0cb58f6ec074p-1, 0x1.96b1edd80e866p-56, 0x1.8c345d6319b21p-4, -0x1.4a697ab3424a9p-61},
    {0x1.cd85689039b0bp-1, -0x1.76fc64f52edf9p-56, 0x1.a926d3a4ad563p-4, 0x1.942f48aa70ea9p-58},
    {0x1.ca4b3055ee191p-1, 0x1.ca4b3055ee191p-61, 0x1.c5e548f5bc743p-4, 0x1.5d617ef8161b1p-60},
    {0x1.c71c71c71c71cp-1, 0x1.c71c71c71c71cp-55, 0x1.e27076e2af2e6p-4, -0x1.61578001e0162p-60},
    {0x1.c3f8f01c3f8f0p-1, 0x1.c3f8f01c3f8f0p-57, 0x1.fec9131dbeabbp-4, -0x1.5746b9981b36cp-58},
    {0x1.c0e070381c0e0p-1, 0x1.c0e070381c0e0p-55, 0x1.0d77e7cd08e59p-3, 0x1.9a5dc5e9030acp-57},
    {0x1.bdd2b899406f7p-1, 0x1.2b899406f74aep-55, 0x1.1b72ad52f67a0p-3, 0x1.483023472cd74p-58},
    {0x1.bacf914c1bad0p-1, -0x1.bacf914c1bad0p-55, 0x1.29552f81ff523p-3, 0x1.301771c407dbfp-57},
    {0x1.b7d6c3dda338bp-1, 0x1.579fc90527845p-56, 0x1.371fc201e8f74p-3, 0x1.de6cb62af18a0p-58},
    {0x1.b4e81b4e81b4fp-1, -0x1.f92c5f92c5f93p-55, 0x1.44d2b6ccb7d1ep-3, 0x1.9f4f6543e1f88p-57},
    {0x1.b2036406c80d9p-1, 0x1.b2036406c80d9p-61, 0x1.526e5e3a1b438p-3, -0x1.746ff8a470d3ap-57},
    {0x1.af286bca1af28p-1, 0x1.af286bca1af28p-55, 0x1.5ff3070a793d4p-3, -0x1.bc60efafc6f6ep-58},
    {0x1.ac5701ac5701bp-1, -0x1.d47f29d47f29dp-56, 0x1.6d60fe719d21dp-3, -0x1.caae268ecd179p-57},
    {0x1.a98ef606a63bep-1, -0x1.f959c427e5671p-55, 0x1.7ab890210d909p-3, 0x1.be36b2d6a0608p-59},
    {0x1.a6d01a6d01a6dp-1, 0x1.a6d01a6d01a6dp-61, 0x1.87fa06520c911p-3, -0x1.bf7fdbfa08d9ap-57},
    {0x1.a41a41a41a41ap-1, 0x1.0690690690690p-55, 0x1.9525a9cf456b4p-3, 0x1.d904c1d4e2e26p-57},
    {0x1.a16d3f97a4b02p-1, -0x1.7a4b01a16d3f9p-55, 0x1.a23bc1fe2b563p-3, 0x1.93711b07a998cp-59},
    {0x1.9ec8e951033d9p-1, 0x1.d2a2067b23a54p-57, 0x1.af3c94e80bff3p-3, -0x1.398cff3641985p-58},
    {0x1.9c2d14ee4a102p-1, -0x1.8f4bac46d7bfap-55, 0x1.bc286742d8cd6p-3, 0x1.4fce744870f55p-58},
    {0x1.999999999999ap-1, -0x1.999999999999ap-55, 0x1.c8ff7c79a9a22p-3, -0x1.4f689f8434012p-57},
    {0x1.970e4f80cb872p-1, 0x1.f01970e4f80ccp-55, 0x1.d5c216b4fbb91p-3, 0x1.6e443597e4d40p-57},
    {0x1.948b0fcd6e9e0p-1, 0x1.948b0fcd6e9e0p-55, 0x1.e27076e2af2e6p-3, -0x1.61578001e0162p-59},
    {0x1.920fb49d0e229p-1, -0x1.533d406483ed2p-56, 0x1.ef0adcbdc5936p-3, 0x1.48637950dc20dp-57},
    {0x1.8f9c18f9c18fap-1, -0x1.f3831f3831f38p-56, 0x1.fb9186d5e3e2bp-3, -0x1.caaae64f21acbp-57},
    {0x1.8d3018d3018d3p-1, 0x1.8d3018d3018d3p-61, 0x1.0402594b4d041p-2, -0x1.28ec217a5022dp-57},
    {0x1.8acb90f6bf3aap-1, -0x1.721ed7e75346fp-55, 0x1.0a324e27390e3p-2, 0x1.7dcfde8061c03p-56},
    {0x1.886e5f0abb04ap-1, -0x1.ad38b7f3bc8d0p-55, 0x1.1058bf9ae4ad5p-2, 0x1.89fa0ab4cb31dp-58},
    {0x1.8618618618618p-1, 0x1.8618618618618p-55, 0x1.1675cababa60ep-2, 0x1.ce63eab883717p-61},
    {0x1.83c977ab2beddp-1, 0x1.4731fcf86d10bp-56, 0x1.1c898c16999fbp-2, -0x1.0e5c62aff1c44p-60},
    {0x1.8181818181818p-1, 0x1.8181818181818p-57, 0x1.22941fbcf7966p-2, -0x1.76f5eb09628afp-56},
    {0x1.7f405fd017f40p-1, 0x1.7f405fd017f40p-55, 0x1.2895a13de86a3p-2, 0x1.7ad24c13f040ep-56},
    {0x1.7d05f417d05f4p-1, 0x1.7d05f417d05f4p-57, 0x1.2e8e2bae11d31p-2, -0x1.8f4cdb95ebdf9p-56},
    {0x1.7ad2208e0ecc3p-1, 0x1.516324fe852dep-55, 0x1.347dd9a987d55p-2, -0x1.4dd4c580919f8p-57},
    {0x1.78a4c8178a4c8p-1, 0x1.78a4c8178a4c8p-57, 0x1.3a64c556945eap-2, -0x1.c68651945f97cp-57},
    {0x1.767dce434a9b1p-1, 0x1.767dce434a9b1p-61, 0x1.404308686a7e4p-2, -0x1.0bcfb6082ce6dp-56},
    {0x1.745d1745d1746p-1, -0x1.745d1745d1746p-56, 0x1.4618bc21c5ec2p-2, 0x1.f42decdeccf1dp-56},
    {0x1.724287f46debcp-1, 0x1.724287f46debcp-59, 0x1.4be5f957778a1p-2, -0x1.259b35b04813dp-57},
    {0x1.702e05c0b8170p-1, 0x1.702e05c0b8170p-56, 0x1.51aad872df82dp-2, 0x1.3927ac19f55e3p-59},
    {0x1.6e1f76b4337c7p-1, -0x1.a75461405b87ep-56, 0x1.5767717455a6cp-2, 0x1.526adb283660cp-56},
    {0x1.6c16c16c16c17p-1, -0x1.f49f49f49f49fp-56, 0x1.5d1bdbf5809cap-2, 0x1.4236383dc7fe1p-56},
    {0x1.6a13cd1537290p-1, 0x1.0f8ed9cfe95ecp-55, 0x1.62c82f2b9c795p-2, 0x1.7b7af915300e5p-57},
    {0x1.6816816816817p-1, -0x1.fa5fa5fa5fa60p-55, 0x1.686c81e9b14afp-2, -0x1.ddea0f7f58e3dp-57},
    {0x1.661ec6a5122f9p-1, 0x1.661ec6a5122f9p-61, 0x1.6e08eaa2ba1e4p-2, -0x1.cfb1b39ca3a0fp-56},
    {0x1.642c8590b2164p-1, 0x1.642c8590b2164p-56, 0x1.739d7f6bbd007p-2, -0x1.8c76ceb014b04p-56},
    {0x1.623fa77016240p-1, -0x1.623fa77016240p-55, 0x1.792a55fdd47a2p-2, 0x1.f057691fe9ed7p-56},
    {0x1.6058160581606p-1, -0x1.fa7e9fa7e9fa8p-55, 0x1.7eaf83b82afc3p-2, 0x1.92ce979ed2950p-56},
    {0x1.5e75bb8d015e7p-1, 0x1.6ee340579d6eep-55, 0x1.842d1da1e8b17p-2, 0x1.24ec519784676p-56},
    {0x1.5c9882b931057p-1, 0x1.310572620ae4cp-56, 0x1.89a3386c1425bp-2, -0x1.29639dfbbf0fbp-56},
    {0x1.5ac056b015ac0p-1, 0x1.5ac056b015ac0p-55, 0x1.8f11e873662c7p-2, 0x1.f85da755a61a3p-56},
    {0x1.58ed2308158edp-1, 0x1.1840ac7691841p-56, 0x1.947941c2116fbp-2, -0x1.16cc8bae0bbe4p-56},
    {0x1.571ed3c506b3ap-1, -0x1.7749b79f7f547p-55, 0x1.99d958117e08bp-2, -0x1.a2b6889dc3e72p-57},
};

inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::uint64_t sign_bit = 0x8000000000000000;

/// ln 2 with 42 significant bits (times any exponent of a double it is exact), and the rest.
inline constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
inline constexpr double ln2_lo = 0x1.ef35793c76730p-45;
/// ln 2 as a double-double rounded to nearest.
inline constexpr DoubleDouble ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

inline double abs(double x) noexcept { return double_of(bits_of(x) & ~sign_bit); }

/// |magnitude| with the sign of x.
inline double with_sign_of(double magnitude, double x) noexcept {
    return double_of(bits_of(magnitude) | (bits_of(x) & sign_bit));
}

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
/// 2^-60: with the
/// reduced argument and the largest products exact, the cancellation against 1 costs nothing.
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

/// log(x) as a double-double for finite x > 0 (subnormals included), relative error near 2^-68.
inline DoubleDouble log_parts(double x) noexcept {
    const bool subnormal = x < 0x1p-1022;
    const std::uint64_t ix = bits_of(select(subnormal, x * 0x1p52, x));
    const std::uint64_t offset = ix - log_range_start;
    const double exponent =
        to_double(static_cast<std::int64_t>(offset) >> 52) - select(subnormal, 52.0, 0.0);
    const std::uint64_t i = (offset >> 45) & 127;
    const double z = double_of(ix - (offset & 0xfff0000000000000));
    const double c = double_of(log_range_start + (i << 45) + (std::uint64_t{1} << 44));
    const LogEntry& t = log_table[i];
    // z / c - 1 = (z - c) / c, with z - c exact.
    const double d = z - c;
    const DoubleDouble rp = two_product(d, t.inv_hi);
    const double rh = rp.hi;
    const double rl = rp.lo + d * t.inv_lo;
    // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4 + ... + r^6/9); |r| < 2^-8.
    const DoubleDouble square = two_product(rh, rh);
    const double half_square_hi = 0.5 * square.hi;
    const double half_square_lo = 0.5 * square.lo + rh * rl;
    const double cube =
        rh * square.hi *
            (0x1.5555555555555p-2 +
             rh * (-0x1.0p-2 + rh * (0x1.999999999999ap-3 +
                                     rh * (-0x1.5555555555555p-3 +
                                           rh * (0x1.2492492492492p-3 +
                                                 rh * (-0x1.0p-3 + rh * 0x1.c71c71c71c71cp-4)))))) +
        square.hi * rl;
    const DoubleDouble s1 = two_sum(exponent * ln2_hi, t.log_hi);
    const DoubleDouble s2 = two_sum(s1.hi, rh);
    const DoubleDouble s3 = two_sum(s2.hi, -half_square_hi);
    const double lo =
        ((s1.lo + s2.lo) + s3.lo) + (exponent * ln2_lo + t.log_lo) + ((rl - half_square_lo) + cube);
    return fast_two_sum(s3.hi, lo);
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
    const double c = double_of(log_range_start + (i << 45) + (std::uint64_t{1} << 44));
    const LogEntry& t = log_table[i];
    const double r = (z - c) * t.inv_hi;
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
    const detail::DoubleDouble l = detail::log_parts(detail::log_argument(detail::abs(x)));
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
