// Private: the OpenSSL binding's function lists, its cells and library
// handle, and the host calls it loads and looks up through.
#pragma once

#include <atomic>
#include <cstdint>

#include "crypto/detail/binding_internal.h"

// Every bound C function, X(kind, name, count) (kinds: binding_internal.h).
// Core libcrypto functions.
#define ZAV_SSL_CORE_FUNCTIONS(X)                 \
  X(Ptr, EVP_sha256, 0)                           \
  X(Ptr, HMAC_CTX_new, 0)                         \
  X(Void, HMAC_CTX_free, 1)                       \
  X(Int, HMAC_Init_ex, 5)                         \
  X(Int, HMAC_Update, 3)                          \
  X(Int, HMAC_Final, 3)                           \
  X(Int, SHA256_Init, 1)                          \
  X(Int, SHA256_Update, 3)                        \
  X(Int, SHA256_Final, 2)                         \
  X(Ptr, SHA1, 3)                                 \
  X(Ptr, SHA256, 3)                               \
  X(Record, OSSL_PARAM_construct_octet_string, 3) \
  X(Record, OSSL_PARAM_construct_uint32, 2)       \
  X(Record, OSSL_PARAM_construct_end, 0)          \
  X(Record, OSSL_PARAM_construct_int, 2)          \
  X(Record, OSSL_PARAM_construct_utf8_string, 3)  \
  X(Ptr, EVP_CIPHER_CTX_new, 0)                   \
  X(Void, EVP_CIPHER_CTX_free, 1)                 \
  X(Int, EVP_EncryptInit_ex, 5)                   \
  X(Int, EVP_EncryptUpdate, 5)                    \
  X(Int, EVP_EncryptFinal_ex, 3)                  \
  X(Int, EVP_DecryptInit_ex, 5)                   \
  X(Int, EVP_DecryptUpdate, 5)                    \
  X(Int, EVP_DecryptFinal_ex, 3)                  \
  X(Int, EVP_CIPHER_CTX_set_padding, 2)           \
  X(Ptr, EVP_aes_256_cbc, 0)                      \
  X(Int, EVP_CIPHER_CTX_reset, 1)                 \
  X(Ptr, EVP_aes_256_ctr, 0)                      \
  X(Int, RAND_bytes, 2)                           \
  X(Void, RAND_seed, 2)                           \
  X(Double, RAND_add, 3)                          \
  X(Ptr, RSA_new, 0)                              \
  X(Void, RSA_free, 1)                            \
  X(Int, RSA_set0_key, 4)                         \
  X(Void, RSA_get0_key, 4)                        \
  X(Int, RSA_generate_key_ex, 4)                  \
  X(Int, RSA_sign, 6)                             \
  X(Int, RSA_verify, 6)                           \
  X(Int, RSA_public_encrypt, 5)                   \
  X(Int, RSA_public_decrypt, 5)                   \
  X(Int, RSA_private_encrypt, 5)                  \
  X(Int, RSA_private_decrypt, 5)                  \
  X(Ptr, BN_new, 0)                               \
  X(Int, BN_set_word, 2)                          \
  X(Ptr, BN_lebin2bn, 3)                          \
  X(Int, BN_bn2lebinpad, 3)                       \
  X(Void, EVP_PKEY_free, 1)                       \
  X(Ptr, d2i_PUBKEY, 3)                           \
  X(Int, EVP_PKEY_verify_init, 1)                 \
  X(Int, EVP_PKEY_CTX_set_rsa_padding, 2)         \
  X(Int, EVP_PKEY_CTX_set_signature_md, 2)        \
  X(Int, EVP_PKEY_verify, 5)                      \
  X(Ptr, EVP_MD_CTX_new, 0)                       \
  X(Void, EVP_MD_CTX_free, 1)                     \
  X(Int, EVP_DigestSignInit, 5)                   \
  X(Int, EVP_DigestSignUpdate, 3)                 \
  X(Int, EVP_DigestSignFinal, 3)                  \
  X(Ptr, BIO_new_mem_buf, 2)                      \
  X(Int, BIO_free, 1)                             \
  X(Ptr, PEM_read_bio_PUBKEY, 4)                  \
  X(Ptr, PEM_read_bio_PrivateKey, 4)              \
  X(Ptr, PEM_read_bio_X509, 4)                    \
  X(Ptr, PEM_read_PrivateKey, 4)                  \
  X(Int, EVP_EncodeBlock, 3)                      \
  X(Int, CRYPTO_memcmp, 3)                        \
  X(Int, BIO_new_bio_pair, 4)                     \
  X(ULong, ERR_get_error, 0)                      \
  X(Void, ERR_error_string_n, 3)                  \
  X(Ptr, ERR_error_string, 2)                     \
  X(Void, ERR_clear_error, 0)                     \
  X(Void, ERR_print_errors_fp, 1)                 \
  X(Int, OPENSSL_init_ssl, 2)                     \
  X(Int, OPENSSL_init_crypto, 2)                  \
  X(Ptr, OpenSSL_version, 1)

// libssl functions and the libcrypto functions of TLS set-up.
#define ZAV_SSL_TLS_FUNCTIONS(X)                \
  X(Ptr, TLS_method, 0)                         \
  X(Ptr, TLS_client_method, 0)                  \
  X(Ptr, TLS_server_method, 0)                  \
  X(Ptr, SSL_CTX_new, 1)                        \
  X(Void, SSL_CTX_free, 1)                      \
  X(Int, SSL_CTX_up_ref, 1)                     \
  X(Long, SSL_CTX_ctrl, 4)                      \
  X(Long, SSL_CTX_callback_ctrl, 3)             \
  X(ULong, SSL_CTX_set_options, 2)              \
  X(ULong, SSL_CTX_clear_options, 2)            \
  X(Int, SSL_CTX_set_cipher_list, 2)            \
  X(Int, SSL_CTX_set_ciphersuites, 2)           \
  X(Void, SSL_CTX_set_verify, 3)                \
  X(Void, SSL_CTX_set_cert_verify_callback, 3)  \
  X(Int, SSL_CTX_set_default_verify_paths, 1)   \
  X(Int, SSL_CTX_load_verify_locations, 3)      \
  X(Ptr, SSL_CTX_get_cert_store, 1)             \
  X(Int, SSL_CTX_use_certificate, 2)            \
  X(Int, SSL_CTX_use_certificate_file, 3)       \
  X(Int, SSL_CTX_use_certificate_chain_file, 2) \
  X(Int, SSL_CTX_use_PrivateKey, 2)             \
  X(Int, SSL_CTX_use_PrivateKey_file, 3)        \
  X(Int, SSL_CTX_check_private_key, 1)          \
  X(Void, SSL_CTX_flush_sessions, 2)            \
  X(Ptr, SSL_new, 1)                            \
  X(Void, SSL_free, 1)                          \
  X(Long, SSL_ctrl, 4)                          \
  X(Int, SSL_set_fd, 2)                         \
  X(Int, SSL_get_fd, 1)                         \
  X(Void, SSL_set_bio, 3)                       \
  X(Void, SSL_set_connect_state, 1)             \
  X(Void, SSL_set_accept_state, 1)              \
  X(Ptr, SSL_set_SSL_CTX, 2)                    \
  X(Int, SSL_connect, 1)                        \
  X(Int, SSL_accept, 1)                         \
  X(Int, SSL_do_handshake, 1)                   \
  X(Int, SSL_read, 3)                           \
  X(Int, SSL_write, 3)                          \
  X(Int, SSL_pending, 1)                        \
  X(Int, SSL_shutdown, 1)                       \
  X(Int, SSL_is_init_finished, 1)               \
  X(Int, SSL_get_error, 2)                      \
  X(Int, SSL_version, 1)                        \
  X(Ptr, SSL_get_servername, 2)                 \
  X(Int, SSL_set1_host, 2)                      \
  X(Ptr, SSL_get0_param, 1)                     \
  X(Long, SSL_get_verify_result, 1)             \
  X(Ptr, SSL_get1_peer_certificate, 1)          \
  X(Int, SSL_set_ex_data, 3)                    \
  X(Ptr, SSL_get_ex_data, 2)                    \
  X(Int, SSL_get_ex_data_X509_STORE_CTX_idx, 0) \
  X(Void, X509_free, 1)                         \
  X(Ptr, X509_get_subject_name, 1)              \
  X(Ptr, X509_get_issuer_name, 1)               \
  X(Ptr, X509_NAME_oneline, 3)                  \
  X(Int, i2d_X509, 2)                           \
  X(Int, X509_STORE_add_cert, 2)                \
  X(Ptr, X509_STORE_CTX_get_ex_data, 2)         \
  X(Ptr, X509_STORE_CTX_get0_cert, 1)           \
  X(Ptr, X509_STORE_CTX_get0_untrusted, 1)      \
  X(Void, X509_STORE_CTX_set_error, 2)          \
  X(Int, X509_VERIFY_PARAM_set1_ip_asc, 2)      \
  X(Ptr, X509_verify_cert_error_string, 1)      \
  X(Int, OPENSSL_sk_num, 1)                     \
  X(Ptr, OPENSSL_sk_value, 2)                   \
  X(ULong, ERR_peek_error, 0)                   \
  X(Void, CRYPTO_free, 3)

// The EVP_PKEY layer and the further libcrypto functions of the classes.
#define ZAV_SSL_PKEY_FUNCTIONS(X)            \
  X(Ptr, EVP_PKEY_new_raw_public_key, 4)     \
  X(Ptr, EVP_PKEY_new_raw_private_key, 4)    \
  X(Ptr, EVP_PKEY_new_raw_public_key_ex, 5)  \
  X(Ptr, EVP_PKEY_new_raw_private_key_ex, 5) \
  X(Int, EVP_PKEY_get_raw_public_key, 3)     \
  X(Int, EVP_PKEY_get_raw_private_key, 3)    \
  X(Ptr, d2i_AutoPrivateKey, 3)              \
  X(Int, i2d_PrivateKey, 2)                  \
  X(Int, i2d_PUBKEY, 2)                      \
  X(Int, EVP_PKEY_get_base_id, 1)            \
  X(Int, EVP_PKEY_get_size, 1)               \
  X(Ptr, EVP_PKEY_CTX_new, 2)                \
  X(Ptr, EVP_PKEY_CTX_new_id, 2)             \
  X(Ptr, EVP_PKEY_CTX_new_from_name, 3)      \
  X(Ptr, EVP_PKEY_CTX_new_from_pkey, 3)      \
  X(Int, EVP_PKEY_CTX_set_params, 2)         \
  X(Void, EVP_PKEY_CTX_free, 1)              \
  X(Int, EVP_PKEY_keygen_init, 1)            \
  X(Int, EVP_PKEY_keygen, 2)                 \
  X(Int, EVP_PKEY_derive_init, 1)            \
  X(Int, EVP_PKEY_derive_set_peer, 2)        \
  X(Int, EVP_PKEY_derive, 3)                 \
  X(Int, EVP_PKEY_CTX_set_hkdf_md, 2)        \
  X(Int, EVP_PKEY_CTX_set1_hkdf_salt, 3)     \
  X(Int, EVP_PKEY_CTX_set1_hkdf_key, 3)      \
  X(Int, EVP_PKEY_CTX_add1_hkdf_info, 3)     \
  X(Int, EVP_PKEY_encapsulate_init, 2)       \
  X(Int, EVP_PKEY_encapsulate, 5)            \
  X(Int, EVP_PKEY_decapsulate_init, 2)       \
  X(Int, EVP_PKEY_decapsulate, 5)            \
  X(Int, EVP_DigestSignInit_ex, 7)           \
  X(Int, EVP_DigestSign, 5)                  \
  X(Int, EVP_DigestVerifyInit_ex, 7)         \
  X(Int, EVP_DigestVerifyInit, 5)            \
  X(Int, EVP_DigestVerify, 5)                \
  X(Int, PKCS5_PBKDF2_HMAC, 8)               \
  X(Ptr, HMAC, 7)                            \
  X(Ptr, EVP_sha512, 0)                      \
  X(Ptr, EVP_sha1, 0)                        \
  X(Ptr, EVP_aes_256_gcm, 0)                 \
  X(Int, EVP_CIPHER_CTX_ctrl, 4)             \
  X(ULong, OpenSSL_version_num, 0)           \
  X(Void, OPENSSL_cleanse, 2)                \
  X(Void, BN_free, 1)

// The socket stream of the engine's TLS connections: the library's own
// socket stream method, copied with a write of ours (ssl_socket_bio.cpp).
#define ZAV_SSL_BIO_FUNCTIONS(X)    \
  X(Ptr, BIO_s_socket, 0)           \
  X(Ptr, BIO_meth_new, 2)           \
  X(Ptr, BIO_meth_get_read, 1)      \
  X(Ptr, BIO_meth_get_puts, 1)      \
  X(Ptr, BIO_meth_get_ctrl, 1)      \
  X(Ptr, BIO_meth_get_create, 1)    \
  X(Ptr, BIO_meth_get_destroy, 1)   \
  X(Int, BIO_meth_set_write, 2)     \
  X(Int, BIO_meth_set_read, 2)      \
  X(Int, BIO_meth_set_puts, 2)      \
  X(Int, BIO_meth_set_ctrl, 2)      \
  X(Int, BIO_meth_set_create, 2)    \
  X(Int, BIO_meth_set_destroy, 2)   \
  X(Ptr, BIO_new, 1)                \
  X(Long, BIO_ctrl, 4)              \
  X(Void, BIO_set_flags, 2)         \
  X(Void, BIO_clear_flags, 2)       \
  X(Int, BIO_sock_should_retry, 1)

// The key-derivation calls. Their wrappers (SslLib_ names) reach the
// library itself; the Ssl_ names in front of them add the reference Argon2
// where the library has no "ARGON2ID" (ssl_argon2.cpp).
#define ZAV_SSL_KDF_FUNCTIONS(X) \
  X(Ptr, EVP_KDF_fetch, 3)       \
  X(Void, EVP_KDF_free, 1)       \
  X(Ptr, EVP_KDF_CTX_new, 1)     \
  X(Void, EVP_KDF_CTX_free, 1)   \
  X(Int, EVP_KDF_derive, 4)

// The key-derivation calls of the library itself.
extern "C" {
// These five declarations must agree with what ZAV_SSL_LIB_WRAPPER expands from
// ZAV_SSL_KDF_FUNCTIONS: the Ptr kind gives void*, the count 3 gives three BindingWord parameters.
// When a list row changes its kind or count, change its declaration here too, or the extern "C"
// definition conflicts with it. The call goes out as dl_native_call6(fn, 3, a1.word, a2.word,
// a3.word, 0, 0, 0). A null result means the library offers no such algorithm, which is the case
// the Ssl_ name in front has to tell apart from a usable handle.
void* SslLib_EVP_KDF_fetch(BindingWord libraryContext, BindingWord algorithm, BindingWord properties);
// The Void kind casts the result word away, so a caller learns nothing from this call. The pointer
// reaches the library unchanged as the single argument word, so it has to be one that
// SslLib_EVP_KDF_fetch returned and not an object made elsewhere. Each successful fetch needs one
// matching free. The library counts references and a context holds its own, so the handle may be
// released as soon as SslLib_EVP_KDF_CTX_new has returned.
void SslLib_EVP_KDF_free(BindingWord kdf);
// Takes the handle from SslLib_EVP_KDF_fetch, so a null fetch result has to be dealt with before
// this step. The Ptr kind hands the library's pointer back as it is, null included, and the
// wrapper adds no check: the caller tests it before SslLib_EVP_KDF_derive. A context that was
// obtained belongs to the caller until SslLib_EVP_KDF_CTX_free, also when the derivation in
// between fails.
void* SslLib_EVP_KDF_CTX_new(BindingWord kdf);
// The prefix SslLib_ is part of the wrapper's name only. The cell and the looked-up symbol both
// use the bare list name: cells.EVP_KDF_CTX_free and "EVP_KDF_CTX_free". The lookup happens on the
// first call of this very wrapper, so a symbol the library lacks shows up here, at clean-up time,
// and not when the context was made. After this call the context pointer must not be used again.
void SslLib_EVP_KDF_CTX_free(BindingWord ctx);
// The Int kind runs the result word through IntOfWord, because a C int fills only the low 32 bits:
// a word of 0x00000000FFFFFFFF comes back as -1, where the plain word would read as 4294967295.
// The library reports success as 1 and failure as 0 or a negative number, so test for a value
// above 0, not for nonzero. The key length travels as a whole 64-bit word, and params is an array
// whose end is marked by an entry with a null key, so no count is passed for it.
int64_t SslLib_EVP_KDF_derive(BindingWord ctx, BindingWord key, BindingWord keyLength, BindingWord params);
}

// The wrapper of a key-derivation call that reaches the library itself.
#define ZAV_SSL_LIB_WRAPPER(kind, name, count)                                  \
  ZAV_BIND_DEFINE(SslLib_, ::zav::crypto_detail::CellAddress<SslResolveSymbol>, \
                  ::zav::crypto_detail::g_SslCells, kind, name, count)

// One plain wrapper of the OpenSSL binding.
#define ZAV_SSL_WRAPPER(kind, name, count)                                   \
  ZAV_BIND_DEFINE(Ssl_, ::zav::crypto_detail::CellAddress<SslResolveSymbol>, \
                  ::zav::crypto_detail::g_SslCells, kind, name, count)

namespace zav::crypto_detail {

// One cell per bound function, each owned by its one wrapper.
struct SslFunctionCells {
  // Each list row becomes one member through ZAV_BIND_CELL, which uses the name and drops kind and
  // count: X(Int, RAND_bytes, 2) turns into a BindingCell called RAND_bytes. A function may
  // therefore stand in one of the five lists only, once; a second row would declare the same
  // member twice and not compile. Record and Double rows get cells as well, for their hand-written
  // wrappers to use. The members are atomics, so the record cannot be copied or assigned as a
  // whole, and clearing it means storing null into each cell.
  ZAV_SSL_CORE_FUNCTIONS(ZAV_BIND_CELL)
  ZAV_SSL_KDF_FUNCTIONS(ZAV_BIND_CELL)
  ZAV_SSL_TLS_FUNCTIONS(ZAV_BIND_CELL)
  ZAV_SSL_PKEY_FUNCTIONS(ZAV_BIND_CELL)
  ZAV_SSL_BIO_FUNCTIONS(ZAV_BIND_CELL)
};
// Shared by the wrappers of both prefixes. Its static storage starts out zeroed, so a cell reads
// null until its wrapper first runs. No lock is needed: CellAddress loads with acquire and stores
// with release, and threads racing on a first call store the same address. A filled cell skips
// SslResolveSymbol from then on. If a test calls one wrapper and then changes g_SslHost.symbol,
// that wrapper still calls the old address, while those not yet called go through the new one;
// hence cells are cleared between tests.
extern SslFunctionCells g_SslCells;
// The libssl handle; null until the first lookup. Only libssl's is kept.
extern std::atomic<void*> SslLibraryHandle;

// The loader calls of the OpenSSL binding.
extern BindingHostOps g_SslHost;

// Tests only: clears every cell and the handle and restores the host calls.
void SslBindingResetForTest();

// The loader calls of the reference Argon2 library (libargon2.so.1, from
// the engine's lib folder, else through the loader path), and its state
// for tests: Reset
// forgets the library, so that the next fetch looks for it again.
extern BindingHostOps g_Argon2Host;
// Separate from SslBindingResetForTest, which deals with the cells, handle and host calls of the
// OpenSSL binding: a test that exercised both libraries needs both resets. Call it after putting
// other functions into g_Argon2Host, so that the next fetch searches through them instead of
// relying on what an earlier search found. It is described as forgetting the library, not as
// restoring the host calls, so a test that replaces g_Argon2Host should keep the old record and
// put it back itself.
void Argon2ReferenceResetForTest();

}  // namespace zav::crypto_detail
