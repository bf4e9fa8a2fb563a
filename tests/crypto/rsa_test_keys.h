// Test keys of the RSA tests, made once with the openssl tool: a 1024-bit
// RSA key as PKCS #8 PEM, its public key as SubjectPublicKeyInfo and as a
// bare PKCS #1 PEM, the same private key encrypted under a pass phrase, and
// a P-256 key pair; with the key's PKCS #1 v1.5 SHA-256 signatures of
// "hello" and of the empty message. Test material only.
#pragma once

namespace crypto_test {

inline const char kRsaPrivatePem[] = R"(-----BEGIN PRIVATE KEY-----
MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBANnSFHP9aGMYHdA7
HFnN1sTqWFNbD3oOGQgumjolsngUBUduBLNNub83MYgwRtcg62rTVRAM1YkZnSFg
UI/GF8/7d9lPAaDOFqe8duoBaBHjpRLf6dTsLca4mZhyhSFzW2zpa+/DmZ7hfOyL
pozgraoFJuChxF8nfDYkUaRnU1gPAgMBAAECgYArpH76mnxu1mcq0J0mlSqB+95E
nUsljmuPix7VpbXzfzdrj2ybrGgaGunuupWHBw6EMeGqPJgQRzSHem/Jzsv4Pi5n
FiZm4ET38AUtJ4+KTv3346Xpnj1N2WaOeQ/3mxluDVxqkkyXsyX1U8iewzP/gC42
Whbkqi2SjxD7D27x4QJBAP36bUxRGFCGj1jv9m0nAsr5bSPfpoVrIgJRtbacQHes
ZfI1njSuB4jCizmCJZM2Xb1Lzxl1B9QO09n+W7rWOTECQQDbjff63LrQ0CyRNCYy
Cj07kAsoz5xL6oK8jPFED2O9kbjUlBNQRuPpbtMQjybzQ2zfz94TuE/CloZ7TtEd
/lU/AkBdyINjku5vjcCRDsroM2eMm935STSsP4snYBTBgaEsj7R1Y+cvfLO7hFr0
uWI2ofSrWbr3o4dofrEr5gjpTQGBAkEA15aLV2EhbGPOL3L2wpI9WFx0KMncHsuT
PtRjIMK/3OjXhp40bNJ/f7ucM5lt1NdzdD4oQlLstxWZzkExpHMWfwJAOy+vYhHF
F1dsGt1QcGPPTrTaIkayvPJejxwMOdB/ICvrOFy8gvgr0HC3uoeaSEEEUQNzohm9
wE05lVcW43YbWA==
-----END PRIVATE KEY-----
)";
inline const char kRsaPublicPem[] = R"(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDZ0hRz/WhjGB3QOxxZzdbE6lhT
Ww96DhkILpo6JbJ4FAVHbgSzTbm/NzGIMEbXIOtq01UQDNWJGZ0hYFCPxhfP+3fZ
TwGgzhanvHbqAWgR46US3+nU7C3GuJmYcoUhc1ts6Wvvw5me4Xzsi6aM4K2qBSbg
ocRfJ3w2JFGkZ1NYDwIDAQAB
-----END PUBLIC KEY-----
)";
inline const char kRsaPublicPkcs1Pem[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBANnSFHP9aGMYHdA7HFnN1sTqWFNbD3oOGQgumjolsngUBUduBLNNub83
MYgwRtcg62rTVRAM1YkZnSFgUI/GF8/7d9lPAaDOFqe8duoBaBHjpRLf6dTsLca4
mZhyhSFzW2zpa+/DmZ7hfOyLpozgraoFJuChxF8nfDYkUaRnU1gPAgMBAAE=
-----END RSA PUBLIC KEY-----
)";
inline const char kRsaEncryptedPem[] = R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQIIhtcy4dcB+wCAggA
MAwGCCqGSIb3DQIJBQAwHQYJYIZIAWUDBAEqBBBkJdpMwnn0KYrf5FGtsk0DBIIC
gOtCJEgUEj7nrOq39IT+omVH6EpM0Lb2bxEztBT0fOjmTm9lXfkiULJNwhRZPHzt
SqQluWjTwpQ2Tw2zojYMYVq+N1p/kDQ+bMqR+RAJq24Kxm+MmHDfzEKu5j0nZDKY
aa9GMlpoZtyRFFT4+O8tKrP41itNWUzOHl3rK6O0nL1cYCwnkmvfiF6JcqSNb6jm
s7r5k05dMnurN6j+EtcyYz5MGLuKfjomTypxEoQNV9bwiESTmpgq0/WwUpjTD/5A
gCQ+cjxqRrZXx7KfH+4sqG43ap2eADbrJJJYc5fa8HEEMf2OOKj2qcYcCAXcn43a
jTxH1yDZ4IbrL35OVN4+i/cMYrv7p0WZ7Ya0599iFy4M0W841lUPWwzivAMUZ5Yp
HdPtVIXz+rW1QPNjFoY+pM7ufYxwrGvUZLlafm1FeKrH1AvsYzLvLvSpZoBd8vPP
U9VoXK/NQY/Ft5Q6a6xh3nAO7JNbI3SJBkLXxyPYBSDcCUCjVriiUKCQ9qvvPo1O
s96H8W8/NyE7XchpK3J8MTmH59rV2ojenEPEKV+ulk3nMv7DoS97VyzR56UUeGt3
hrA/N0uCHUg7d/aHyGsE5iQtBSMcpE2cjH7UeTxf1TRwf7YRLhNQvdrnOIrWMpUd
DK8m12E/jPD3EoUN/6TiSmDHwkSwd2wOU8Wp0J6SLiIO4BSKQLCkJ4CHYFN8Tka3
p3bL8MdZKOuwMBrhpAKxgIdWyXCPRDgtiY6WfZ+NAN6CASdVxefw3+UacB6LVHUx
BrxTw9znAiMkrmQMvbudQHziOcSsgZPllxrFBuuenVyPoe7Dq9dziHJ7HbS+PR+q
kAn2F3AcZe3pcZPc7v2D2tc=
-----END ENCRYPTED PRIVATE KEY-----
)";
inline const char kEcPrivatePem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQggVMxEw6ipj/DQxzG
cyKjnn5sE83lIbddV1tlBjtjPnyhRANCAATlQIhsOyl1BIotvEZcoa66c9zsonuh
fkBIyTtkSclLZOF7GYYbSRMW0wZ1FkqIzuKTP4HDYr+whU/saVHqFAqB
-----END PRIVATE KEY-----
)";
inline const char kEcPublicPem[] = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE5UCIbDspdQSKLbxGXKGuunPc7KJ7
oX5ASMk7ZEnJS2ThexmGG0kTFtMGdRZKiM7ikz+Bw2K/sIVP7GlR6hQKgQ==
-----END PUBLIC KEY-----
)";
inline const char kRsaSignatureOfHello[] =
    "0264e308070bc395ad225f41b4e1faca539b4c540b9483674f8dc20528e0b3902c8b7f46ceed5440c9a4925f1e69b760016f735293149509613ab487077382eb2db694b1eabf9c862cad7c89d67ad1262ffb55e5f2c54e4d9baeb8432179e10f0a9298378073db6c0a51b9c4b358d316a571e63bf5023d63694d54d943f94d5e";
inline const char kRsaSignatureOfNothing[] =
    "2db584084adb28f541b7812a40334caff91a430261a17b0f1fa199b10b3b1db3ab3a942953d7659a2638902c9de738720a5f6444f5bacfe699918fbbdf75306ccdb61c06c9d902c224a0bdf35e7bb5c5ce25484dd56098cd7213c29bb14be3f69ef6ba6de249a951c3a76e67cb5847f8496ad46ea793b5a23794edce0916dde2";

}  // namespace crypto_test
