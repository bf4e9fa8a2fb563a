// Digests, signature checks and the run-time bindings of the cryptography,
// TLS and compression libraries.
//
// The engine computes MD5, SHA-1, SHA-256 and SHA-512 and verifies Ed25519
// signatures in its own code: these work whether or not any library is
// present. Everything else of cryptography and TLS comes from OpenSSL 3
// (libcrypto and libssl), which the engine never links: the binding loads
// both libraries on the first call of any wrapper (from the lib folder
// beside the executable, then the system's loader path) and looks each C
// function up by its exact name on its wrapper's first call. zlib is bound
// the same way by the bare name "libz.so.1".
//
// Wrappers: one per C function, named Ssl_ (or Zlib_) and the C name, with
// the C prototype's arguments in order. Every argument crosses as one
// 64-bit word (BindingWord takes pointers and integers alike; a narrower C
// parameter reads the low bits); an int result comes back sign-extended
// from its low 32 bits, every other result unchanged. A wrapper named
// after a header macro calls the wrapper of the real function with the
// macro's fixed values and looks nothing up itself. Wrappers check
// nothing: null pointers and lengths pass to the library, and its results
// come back as it gives them, details in the calling thread's error queue.
//
// Failures of the bindings themselves end the process: a missing OpenSSL
// library or function with the line "openssl: ..." on standard error and
// exit status 69, a missing zlib or zlib function with "zlib: ..." and
// abort. Nothing here takes a lock; racing first calls store the same
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zav {

// The exit status of a process whose OpenSSL binding cannot load a library
// or find a function.
constexpr int64_t kSslBindingExitStatus = 69;

struct BinaryClassDesc;

// The script classes over the library: V_Crypto (AES-256-CBC under a key
// the object keeps, the library's random generator, raw RSA on
// little-endian key parts) and V_Argon2 (Argon2id, HKDF, PBKDF2, HMAC,
// AES-256-GCM key wrapping and the further methods of its table). Their
// descriptors stand in the engine's class list.
const BinaryClassDesc* CryptoClassDescriptor();
const BinaryClassDesc* Argon2ClassDescriptor();

// The native state of one V_Crypto object: two 32-byte blocks of the S
// heap, the AES-256 key and (in the first 16 bytes) the CBC IV, both null
// until AES256_Init sets them; they are wiped before they are freed.
struct VCryptoState {
  uint8_t* key;
  uint8_t* iv;
};
static_assert(sizeof(VCryptoState) == 16);

}  // namespace zav

// One 64-bit argument word of a bound C function: a pointer, an integer
// (signed values sign-extended) or a function address.
struct BindingWord {
  uint64_t word;
  constexpr BindingWord(std::nullptr_t) : word(0) {}
  BindingWord(const volatile void* p) : word(reinterpret_cast<uint64_t>(p)) {}
  template <typename T>
  requires(std::is_integral_v<T> || std::is_enum_v<T>) constexpr BindingWord(T v)
      : word(static_cast<uint64_t>(v)) {}
  template <typename R, typename... A>
  BindingWord(R (*f)(A...)) : word(reinterpret_cast<uint64_t>(f)) {}
};
static_assert(sizeof(BindingWord) == 8 && std::is_trivially_copyable_v<BindingWord>,
              "an argument word travels in one integer register");

// The library's parameter record, returned by value by the OSSL_PARAM
// constructors. It points at the caller's name text and buffer.
struct OsslParam {
  const char* key;
  uint32_t dataType;
  void* data;
  uint64_t dataSize;
  uint64_t returnSize;
};
static_assert(sizeof(OsslParam) == 40 && offsetof(OsslParam, dataType) == 8 &&
                  offsetof(OsslParam, data) == 16 && offsetof(OsslParam, dataSize) == 24 &&
                  offsetof(OsslParam, returnSize) == 32,
              "the layout of the library's OSSL_PARAM");

extern "C" {

// ===========================================================================
// Message digests
// ===========================================================================

// One-shot digests of length bytes at data into out, which receives exactly
// 16, 20, 32 or 64 bytes; give out, or null (nothing read or written) when
// out is null. data may be null only when length is 0 (the empty message).
// Reentrant, no allocation, no alignment needed.
uint8_t* Md5Digest(const void* data, uint64_t length, uint8_t* out);
uint8_t* Sha1Digest(const void* data, uint64_t length, uint8_t* out);
uint8_t* Sha256Digest(const void* data, uint64_t length, uint8_t* out);
uint8_t* Sha512Digest(const void* data, uint64_t length, uint8_t* out);

// ===========================================================================
// Ed25519 verification
// ===========================================================================

// 1 when the 64-byte signature is valid for the length bytes of message
// under the 32-byte public key, 0 in every other case (null arguments, S
// not below the group order, a key that is no curve point, no memory, a
// mismatch). Pure Ed25519, cofactorless; reentrant. Needs no library.
int Ed25519Verify(const uint8_t* signature, const uint8_t* message, uint64_t length,
                  const uint8_t* publicKey);

// ===========================================================================
// The OpenSSL binding
// ===========================================================================

// The libssl handle, loading libcrypto and then libssl first when they are
// not loaded; never null (a failed load ends the process with 69).
void* SslLoadLibraries();
// The address of the named C function, looked up through the libssl handle
// (which also reaches libcrypto); never null (a missing name ends the
// process with 69).
const void* SslResolveSymbol(const char* name);
// Writes "openssl: ", message, detail (when not null) and a newline to
// descriptor 2, then ends the process with status 69.
[[noreturn]] void SslFatal(const char* message, const char* detail);
// The C int in the low 32 bits of a result word, sign-extended.
int64_t SslIntResult(uint64_t value);

// ---- Core libcrypto: digests, HMAC and one-shot hashes ----------------------

void* Ssl_EVP_sha256();
void* Ssl_HMAC_CTX_new();
void Ssl_HMAC_CTX_free(BindingWord ctx);
int64_t Ssl_HMAC_Init_ex(BindingWord ctx, BindingWord key, BindingWord keyLength, BindingWord md,
                         BindingWord engine);
int64_t Ssl_HMAC_Update(BindingWord ctx, BindingWord data, BindingWord length);
int64_t Ssl_HMAC_Final(BindingWord ctx, BindingWord mac, BindingWord macLength);
int64_t Ssl_SHA256_Init(BindingWord sha);
int64_t Ssl_SHA256_Update(BindingWord sha, BindingWord data, BindingWord length);
int64_t Ssl_SHA256_Final(BindingWord digest, BindingWord sha);
void* Ssl_SHA1(BindingWord data, BindingWord length, BindingWord digest);
void* Ssl_SHA256(BindingWord data, BindingWord length, BindingWord digest);

// ---- Core libcrypto: key derivation and parameter records -------------------

void* Ssl_EVP_KDF_fetch(BindingWord libraryContext, BindingWord algorithm, BindingWord properties);
void Ssl_EVP_KDF_free(BindingWord kdf);
void* Ssl_EVP_KDF_CTX_new(BindingWord kdf);
void Ssl_EVP_KDF_CTX_free(BindingWord ctx);
int64_t Ssl_EVP_KDF_derive(BindingWord ctx, BindingWord key, BindingWord keyLength,
                           BindingWord params);
OsslParam Ssl_OSSL_PARAM_construct_octet_string(BindingWord key, BindingWord buffer,
                                                BindingWord size);
OsslParam Ssl_OSSL_PARAM_construct_uint32(BindingWord key, BindingWord value);
OsslParam Ssl_OSSL_PARAM_construct_end();
OsslParam Ssl_OSSL_PARAM_construct_int(BindingWord key, BindingWord value);
OsslParam Ssl_OSSL_PARAM_construct_utf8_string(BindingWord key, BindingWord buffer,
                                               BindingWord size);

// ---- Core libcrypto: symmetric ciphers --------------------------------------

void* Ssl_EVP_CIPHER_CTX_new();
void Ssl_EVP_CIPHER_CTX_free(BindingWord ctx);
int64_t Ssl_EVP_EncryptInit_ex(BindingWord ctx, BindingWord cipher, BindingWord engine,
                               BindingWord key, BindingWord iv);
int64_t Ssl_EVP_EncryptUpdate(BindingWord ctx, BindingWord out, BindingWord outLength,
                              BindingWord in, BindingWord inLength);
int64_t Ssl_EVP_EncryptFinal_ex(BindingWord ctx, BindingWord out, BindingWord outLength);
int64_t Ssl_EVP_DecryptInit_ex(BindingWord ctx, BindingWord cipher, BindingWord engine,
                               BindingWord key, BindingWord iv);
int64_t Ssl_EVP_DecryptUpdate(BindingWord ctx, BindingWord out, BindingWord outLength,
                              BindingWord in, BindingWord inLength);
int64_t Ssl_EVP_DecryptFinal_ex(BindingWord ctx, BindingWord out, BindingWord outLength);
int64_t Ssl_EVP_CIPHER_CTX_set_padding(BindingWord ctx, BindingWord padding);
void* Ssl_EVP_aes_256_cbc();
int64_t Ssl_EVP_CIPHER_CTX_reset(BindingWord ctx);
void* Ssl_EVP_aes_256_ctr();

// ---- Core libcrypto: random numbers ------------------------------------------

int64_t Ssl_RAND_bytes(BindingWord buffer, BindingWord length);
void Ssl_RAND_seed(BindingWord buffer, BindingWord length);
// randomness: the library's estimate of the entropy in bytes, handed on as
// a double.
void Ssl_RAND_add(BindingWord buffer, BindingWord length, double randomness);

// ---- Core libcrypto: low-level RSA and big numbers ---------------------------

void* Ssl_RSA_new();
void Ssl_RSA_free(BindingWord rsa);
int64_t Ssl_RSA_set0_key(BindingWord rsa, BindingWord n, BindingWord e, BindingWord d);
void Ssl_RSA_get0_key(BindingWord rsa, BindingWord n, BindingWord e, BindingWord d);
int64_t Ssl_RSA_generate_key_ex(BindingWord rsa, BindingWord bits, BindingWord e,
                                BindingWord callback);
int64_t Ssl_RSA_sign(BindingWord type, BindingWord digest, BindingWord digestLength,
                     BindingWord signature, BindingWord signatureLength, BindingWord rsa);
int64_t Ssl_RSA_verify(BindingWord type, BindingWord digest, BindingWord digestLength,
                       BindingWord signature, BindingWord signatureLength, BindingWord rsa);
int64_t Ssl_RSA_public_encrypt(BindingWord length, BindingWord from, BindingWord to,
                               BindingWord rsa, BindingWord padding);
int64_t Ssl_RSA_public_decrypt(BindingWord length, BindingWord from, BindingWord to,
                               BindingWord rsa, BindingWord padding);
int64_t Ssl_RSA_private_encrypt(BindingWord length, BindingWord from, BindingWord to,
                                BindingWord rsa, BindingWord padding);
int64_t Ssl_RSA_private_decrypt(BindingWord length, BindingWord from, BindingWord to,
                                BindingWord rsa, BindingWord padding);
void* Ssl_BN_new();
int64_t Ssl_BN_set_word(BindingWord bn, BindingWord word);
void* Ssl_BN_lebin2bn(BindingWord bytes, BindingWord length, BindingWord bn);
int64_t Ssl_BN_bn2lebinpad(BindingWord bn, BindingWord to, BindingWord length);

// ---- Core libcrypto: keys, verification and digest signing -------------------

void Ssl_EVP_PKEY_free(BindingWord key);
void* Ssl_d2i_PUBKEY(BindingWord key, BindingWord data, BindingWord length);
int64_t Ssl_EVP_PKEY_verify_init(BindingWord ctx);
int64_t Ssl_EVP_PKEY_CTX_set_rsa_padding(BindingWord ctx, BindingWord padding);
int64_t Ssl_EVP_PKEY_CTX_set_signature_md(BindingWord ctx, BindingWord md);
int64_t Ssl_EVP_PKEY_verify(BindingWord ctx, BindingWord signature, BindingWord signatureLength,
                            BindingWord digest, BindingWord digestLength);
void* Ssl_EVP_MD_CTX_new();
void Ssl_EVP_MD_CTX_free(BindingWord ctx);
int64_t Ssl_EVP_DigestSignInit(BindingWord ctx, BindingWord keyCtx, BindingWord md,
                               BindingWord engine, BindingWord key);
int64_t Ssl_EVP_DigestSignUpdate(BindingWord ctx, BindingWord data, BindingWord length);
int64_t Ssl_EVP_DigestSignFinal(BindingWord ctx, BindingWord signature,
                                BindingWord signatureLength);

// ---- Core libcrypto: PEM, memory streams, Base64 and comparison --------------

void* Ssl_BIO_new_mem_buf(BindingWord buffer, BindingWord length);
int64_t Ssl_BIO_free(BindingWord bio);
void* Ssl_PEM_read_bio_PUBKEY(BindingWord bio, BindingWord key, BindingWord passwordCallback,
                              BindingWord data);
void* Ssl_PEM_read_bio_PrivateKey(BindingWord bio, BindingWord key, BindingWord passwordCallback,
                                  BindingWord data);
void* Ssl_PEM_read_bio_X509(BindingWord bio, BindingWord certificate, BindingWord passwordCallback,
                            BindingWord data);
// stream: a C library stream (FILE), handed on unchanged.
void* Ssl_PEM_read_PrivateKey(BindingWord stream, BindingWord key, BindingWord passwordCallback,
                              BindingWord data);
int64_t Ssl_EVP_EncodeBlock(BindingWord out, BindingWord in, BindingWord length);
int64_t Ssl_CRYPTO_memcmp(BindingWord a, BindingWord b, BindingWord length);
int64_t Ssl_BIO_new_bio_pair(BindingWord bio1, BindingWord size1, BindingWord bio2,
                             BindingWord size2);

// ---- Core libcrypto: stream methods (the socket stream of SslSetSocket) -------

void* Ssl_BIO_s_socket();
void* Ssl_BIO_meth_new(BindingWord type, BindingWord name);
void* Ssl_BIO_meth_get_read(BindingWord method);
void* Ssl_BIO_meth_get_puts(BindingWord method);
void* Ssl_BIO_meth_get_ctrl(BindingWord method);
void* Ssl_BIO_meth_get_create(BindingWord method);
void* Ssl_BIO_meth_get_destroy(BindingWord method);
int64_t Ssl_BIO_meth_set_write(BindingWord method, BindingWord write);
int64_t Ssl_BIO_meth_set_read(BindingWord method, BindingWord read);
int64_t Ssl_BIO_meth_set_puts(BindingWord method, BindingWord puts);
int64_t Ssl_BIO_meth_set_ctrl(BindingWord method, BindingWord ctrl);
int64_t Ssl_BIO_meth_set_create(BindingWord method, BindingWord create);
int64_t Ssl_BIO_meth_set_destroy(BindingWord method, BindingWord destroy);
void* Ssl_BIO_new(BindingWord method);
int64_t Ssl_BIO_ctrl(BindingWord bio, BindingWord command, BindingWord larg, BindingWord parg);
void Ssl_BIO_set_flags(BindingWord bio, BindingWord flags);
void Ssl_BIO_clear_flags(BindingWord bio, BindingWord flags);
int64_t Ssl_BIO_sock_should_retry(BindingWord result);

// ---- Core libcrypto: the error queue (the calling thread's) ------------------

uint64_t Ssl_ERR_get_error();
void Ssl_ERR_error_string_n(BindingWord error, BindingWord buffer, BindingWord length);
void* Ssl_ERR_error_string(BindingWord error, BindingWord buffer);
void Ssl_ERR_clear_error();
// stream: a C library stream (FILE), handed on unchanged.
void Ssl_ERR_print_errors_fp(BindingWord stream);

// ---- Core libcrypto: initialisation and version ------------------------------

int64_t Ssl_OPENSSL_init_ssl(BindingWord options, BindingWord settings);
int64_t Ssl_OPENSSL_init_crypto(BindingWord options, BindingWord settings);
// The header macro: OPENSSL_init_crypto with all ciphers (4) and all
// digests (8), no settings.
int64_t Ssl_OpenSSL_add_all_algorithms();
void* Ssl_OpenSSL_version(BindingWord type);

// ---- TLS: methods -------------------------------------------------------------

void* Ssl_TLS_method();
void* Ssl_TLS_client_method();
void* Ssl_TLS_server_method();

// ---- TLS: contexts -------------------------------------------------------------

void* Ssl_SSL_CTX_new(BindingWord method);
void Ssl_SSL_CTX_free(BindingWord ctx);
// Takes one more reference to a context (1); each reference is given back
// by its own Ssl_SSL_CTX_free.
int64_t Ssl_SSL_CTX_up_ref(BindingWord ctx);
int64_t Ssl_SSL_CTX_ctrl(BindingWord ctx, BindingWord command, BindingWord larg, BindingWord parg);
int64_t Ssl_SSL_CTX_callback_ctrl(BindingWord ctx, BindingWord command, BindingWord callback);
// Both give the context's new 64-bit option mask.
uint64_t Ssl_SSL_CTX_set_options(BindingWord ctx, BindingWord options);
uint64_t Ssl_SSL_CTX_clear_options(BindingWord ctx, BindingWord options);
int64_t Ssl_SSL_CTX_set_cipher_list(BindingWord ctx, BindingWord list);
int64_t Ssl_SSL_CTX_set_ciphersuites(BindingWord ctx, BindingWord list);
void Ssl_SSL_CTX_set_verify(BindingWord ctx, BindingWord mode, BindingWord callback);
void Ssl_SSL_CTX_set_cert_verify_callback(BindingWord ctx, BindingWord callback,
                                          BindingWord argument);
int64_t Ssl_SSL_CTX_set_default_verify_paths(BindingWord ctx);
int64_t Ssl_SSL_CTX_load_verify_locations(BindingWord ctx, BindingWord file, BindingWord folder);
void* Ssl_SSL_CTX_get_cert_store(BindingWord ctx);
int64_t Ssl_SSL_CTX_use_certificate(BindingWord ctx, BindingWord certificate);
int64_t Ssl_SSL_CTX_use_certificate_file(BindingWord ctx, BindingWord file, BindingWord type);
int64_t Ssl_SSL_CTX_use_certificate_chain_file(BindingWord ctx, BindingWord file);
int64_t Ssl_SSL_CTX_use_PrivateKey(BindingWord ctx, BindingWord key);
int64_t Ssl_SSL_CTX_use_PrivateKey_file(BindingWord ctx, BindingWord file, BindingWord type);
int64_t Ssl_SSL_CTX_check_private_key(BindingWord ctx);
void Ssl_SSL_CTX_flush_sessions(BindingWord ctx, BindingWord seconds);

// ---- TLS: connections -----------------------------------------------------------

void* Ssl_SSL_new(BindingWord ctx);
void Ssl_SSL_free(BindingWord ssl);
int64_t Ssl_SSL_ctrl(BindingWord ssl, BindingWord command, BindingWord larg, BindingWord parg);
int64_t Ssl_SSL_set_fd(BindingWord ssl, BindingWord fd);
int64_t Ssl_SSL_get_fd(BindingWord ssl);
void Ssl_SSL_set_bio(BindingWord ssl, BindingWord readBio, BindingWord writeBio);
void Ssl_SSL_set_connect_state(BindingWord ssl);
// The connection reads and writes the descriptor as SSL_set_fd has it
// (the descriptor stays open when the connection is freed), except that
// its writes never raise SIGPIPE: a peer that has gone makes them fail
// with EPIPE. 1 when set, 0 when the library could not make the stream.
int64_t SslSetSocket(BindingWord ssl, int64_t fd);
void Ssl_SSL_set_accept_state(BindingWord ssl);
void* Ssl_SSL_set_SSL_CTX(BindingWord ssl, BindingWord ctx);
int64_t Ssl_SSL_connect(BindingWord ssl);
int64_t Ssl_SSL_accept(BindingWord ssl);
int64_t Ssl_SSL_do_handshake(BindingWord ssl);
int64_t Ssl_SSL_read(BindingWord ssl, BindingWord buffer, BindingWord length);
int64_t Ssl_SSL_write(BindingWord ssl, BindingWord buffer, BindingWord length);
int64_t Ssl_SSL_pending(BindingWord ssl);
int64_t Ssl_SSL_shutdown(BindingWord ssl);
int64_t Ssl_SSL_is_init_finished(BindingWord ssl);
int64_t Ssl_SSL_get_error(BindingWord ssl, BindingWord result);
int64_t Ssl_SSL_version(BindingWord ssl);
void* Ssl_SSL_get_servername(BindingWord ssl, BindingWord type);
int64_t Ssl_SSL_set1_host(BindingWord ssl, BindingWord host);
void* Ssl_SSL_get0_param(BindingWord ssl);
// 0 when the peer's chain was accepted.
int64_t Ssl_SSL_get_verify_result(BindingWord ssl);
void* Ssl_SSL_get1_peer_certificate(BindingWord ssl);
int64_t Ssl_SSL_set_ex_data(BindingWord ssl, BindingWord index, BindingWord data);
void* Ssl_SSL_get_ex_data(BindingWord ssl, BindingWord index);
int64_t Ssl_SSL_get_ex_data_X509_STORE_CTX_idx();

// ---- TLS: certificates, verification, stacks and errors (libcrypto) ------------

void Ssl_X509_free(BindingWord certificate);
void* Ssl_X509_get_subject_name(BindingWord certificate);
void* Ssl_X509_get_issuer_name(BindingWord certificate);
// With a null buffer and size 0 the library returns newly allocated text.
void* Ssl_X509_NAME_oneline(BindingWord name, BindingWord buffer, BindingWord size);
int64_t Ssl_i2d_X509(BindingWord certificate, BindingWord out);
int64_t Ssl_X509_STORE_add_cert(BindingWord store, BindingWord certificate);
void* Ssl_X509_STORE_CTX_get_ex_data(BindingWord ctx, BindingWord index);
void* Ssl_X509_STORE_CTX_get0_cert(BindingWord ctx);
void* Ssl_X509_STORE_CTX_get0_untrusted(BindingWord ctx);
void Ssl_X509_STORE_CTX_set_error(BindingWord ctx, BindingWord error);
int64_t Ssl_X509_VERIFY_PARAM_set1_ip_asc(BindingWord param, BindingWord address);
void* Ssl_X509_verify_cert_error_string(BindingWord error);
int64_t Ssl_OPENSSL_sk_num(BindingWord stack);
void* Ssl_OPENSSL_sk_value(BindingWord stack, BindingWord index);
// 0 when the queue is empty.
uint64_t Ssl_ERR_peek_error();
// Frees a block the library allocated (OPENSSL_free: the caller's file
// and line are only for the library's reports).
void Ssl_CRYPTO_free(BindingWord block, BindingWord file, BindingWord line);

// ---- TLS: the header macros ------------------------------------------------------

// OPENSSL_init_ssl with no options.
int64_t Ssl_SSL_library_init();
// OPENSSL_init_ssl loading the libssl (0x00200000) and libcrypto
// (0x00000002) error strings.
int64_t Ssl_SSL_load_error_strings();
void* Ssl_SSLv23_client_method();  // TLS_client_method
void* Ssl_SSLv23_server_method();  // TLS_server_method
// SSL_ctrl command 55, host-name type 0, the name in the pointer argument.
int64_t Ssl_SSL_set_tlsext_host_name(BindingWord ssl, BindingWord name);
// SSL_CTX_ctrl commands with the value in the long argument: 123, 124, 33
// and 44; with the value in the pointer argument: 92 and 54.
int64_t Ssl_SSL_CTX_set_min_proto_version(BindingWord ctx, BindingWord version);
int64_t Ssl_SSL_CTX_set_max_proto_version(BindingWord ctx, BindingWord version);
int64_t Ssl_SSL_CTX_set_mode(BindingWord ctx, BindingWord mode);
int64_t Ssl_SSL_CTX_set_session_cache_mode(BindingWord ctx, BindingWord mode);
int64_t Ssl_SSL_CTX_set1_groups_list(BindingWord ctx, BindingWord list);
int64_t Ssl_SSL_CTX_set_tlsext_servername_arg(BindingWord ctx, BindingWord argument);
// SSL_CTX_callback_ctrl command 53 with the C-callable form of callback
// (an entry stub's address, handed on as it is).
int64_t Ssl_SSL_CTX_set_tlsext_servername_callback(BindingWord ctx, BindingWord callback);

// ---- Public keys: raw keys, contexts, derivation, encapsulation -----------------

void* Ssl_EVP_PKEY_new_raw_public_key(BindingWord type, BindingWord engine, BindingWord key,
                                      BindingWord length);
void* Ssl_EVP_PKEY_new_raw_private_key(BindingWord type, BindingWord engine, BindingWord key,
                                       BindingWord length);
void* Ssl_EVP_PKEY_new_raw_public_key_ex(BindingWord libraryContext, BindingWord keyType,
                                         BindingWord properties, BindingWord key,
                                         BindingWord length);
void* Ssl_EVP_PKEY_new_raw_private_key_ex(BindingWord libraryContext, BindingWord keyType,
                                          BindingWord properties, BindingWord key,
                                          BindingWord length);
int64_t Ssl_EVP_PKEY_get_raw_public_key(BindingWord key, BindingWord buffer, BindingWord length);
int64_t Ssl_EVP_PKEY_get_raw_private_key(BindingWord key, BindingWord buffer, BindingWord length);
void* Ssl_d2i_AutoPrivateKey(BindingWord key, BindingWord data, BindingWord length);
int64_t Ssl_i2d_PrivateKey(BindingWord key, BindingWord out);
int64_t Ssl_i2d_PUBKEY(BindingWord key, BindingWord out);
int64_t Ssl_EVP_PKEY_get_base_id(BindingWord key);
int64_t Ssl_EVP_PKEY_get_size(BindingWord key);
void* Ssl_EVP_PKEY_CTX_new(BindingWord key, BindingWord engine);
void* Ssl_EVP_PKEY_CTX_new_id(BindingWord id, BindingWord engine);
void* Ssl_EVP_PKEY_CTX_new_from_name(BindingWord libraryContext, BindingWord name,
                                     BindingWord properties);
void* Ssl_EVP_PKEY_CTX_new_from_pkey(BindingWord libraryContext, BindingWord key,
                                     BindingWord properties);
int64_t Ssl_EVP_PKEY_CTX_set_params(BindingWord ctx, BindingWord params);
void Ssl_EVP_PKEY_CTX_free(BindingWord ctx);
int64_t Ssl_EVP_PKEY_keygen_init(BindingWord ctx);
int64_t Ssl_EVP_PKEY_keygen(BindingWord ctx, BindingWord key);
int64_t Ssl_EVP_PKEY_derive_init(BindingWord ctx);
int64_t Ssl_EVP_PKEY_derive_set_peer(BindingWord ctx, BindingWord peer);
int64_t Ssl_EVP_PKEY_derive(BindingWord ctx, BindingWord out, BindingWord length);
int64_t Ssl_EVP_PKEY_CTX_set_hkdf_md(BindingWord ctx, BindingWord md);
int64_t Ssl_EVP_PKEY_CTX_set1_hkdf_salt(BindingWord ctx, BindingWord salt, BindingWord length);
int64_t Ssl_EVP_PKEY_CTX_set1_hkdf_key(BindingWord ctx, BindingWord key, BindingWord length);
int64_t Ssl_EVP_PKEY_CTX_add1_hkdf_info(BindingWord ctx, BindingWord info, BindingWord length);
int64_t Ssl_EVP_PKEY_encapsulate_init(BindingWord ctx, BindingWord params);
int64_t Ssl_EVP_PKEY_encapsulate(BindingWord ctx, BindingWord ciphertext,
                                 BindingWord ciphertextLength, BindingWord secret,
                                 BindingWord secretLength);
int64_t Ssl_EVP_PKEY_decapsulate_init(BindingWord ctx, BindingWord params);
int64_t Ssl_EVP_PKEY_decapsulate(BindingWord ctx, BindingWord secret, BindingWord secretLength,
                                 BindingWord ciphertext, BindingWord ciphertextLength);

// ---- Public keys: one-call signing and verification, PBKDF2, HMAC, AES-GCM ------

int64_t Ssl_EVP_DigestSignInit_ex(BindingWord ctx, BindingWord keyCtx, BindingWord mdName,
                                  BindingWord libraryContext, BindingWord properties,
                                  BindingWord key, BindingWord params);
int64_t Ssl_EVP_DigestSign(BindingWord ctx, BindingWord signature, BindingWord signatureLength,
                           BindingWord data, BindingWord length);
int64_t Ssl_EVP_DigestVerifyInit_ex(BindingWord ctx, BindingWord keyCtx, BindingWord mdName,
                                    BindingWord libraryContext, BindingWord properties,
                                    BindingWord key, BindingWord params);
int64_t Ssl_EVP_DigestVerifyInit(BindingWord ctx, BindingWord keyCtx, BindingWord md,
                                 BindingWord engine, BindingWord key);
int64_t Ssl_EVP_DigestVerify(BindingWord ctx, BindingWord signature, BindingWord signatureLength,
                             BindingWord data, BindingWord length);
int64_t Ssl_PKCS5_PBKDF2_HMAC(BindingWord password, BindingWord passwordLength, BindingWord salt,
                              BindingWord saltLength, BindingWord iterations, BindingWord md,
                              BindingWord keyLength, BindingWord key);
// The MAC's address, null on failure.
void* Ssl_HMAC(BindingWord md, BindingWord key, BindingWord keyLength, BindingWord data,
               BindingWord length, BindingWord mac, BindingWord macLength);
void* Ssl_EVP_sha512();
void* Ssl_EVP_sha1();
void* Ssl_EVP_aes_256_gcm();
int64_t Ssl_EVP_CIPHER_CTX_ctrl(BindingWord ctx, BindingWord command, BindingWord argument,
                                BindingWord pointer);
uint64_t Ssl_OpenSSL_version_num();
void Ssl_OPENSSL_cleanse(BindingWord memory, BindingWord length);
// Frees a number that no key object owns (the public exponent handed to
// key generation, numbers a failed key set-up did not take).
void Ssl_BN_free(BindingWord bn);

// 1 when the 64-byte signature is a valid Ed25519 signature of the message
// under the 32-byte public key by the library's check; 0 when the library
// does not accept it; -1 for a null key or signature, a null message of
// non-zero length (the library untouched), or a failed set-up. Frees what
// it makes and clears the thread's error queue on every path past the
// argument check.
int64_t SslEd25519Verify(BindingWord publicKey, BindingWord message, BindingWord length,
                         BindingWord signature);

// ===========================================================================
// The AES operations of V_Crypto, for native callers
// ===========================================================================

// AES-256-CBC without padding under the state's key and IV, every call a
// new chain from the stored IV: *length bytes of in into out (a separate
// buffer of at least that size); only whole 16-byte blocks are processed.
// *length becomes the number of bytes written to out. 1 when every library
// step succeeded; 0 when one failed (a length that is no whole number of
// blocks among them), when no key was set, for a null buffer with a length
// above 0, or a length below 0 or above the library's int range (nothing
// written then, *length 0). A null length address gives 0.
int64_t VCryptoAesEncrypt(zav::VCryptoState* state, int64_t* length, const uint8_t* in,
                          uint8_t* out);
int64_t VCryptoAesDecrypt(zav::VCryptoState* state, int64_t* length, const uint8_t* in,
                          uint8_t* out);
// Sets the state's key (32 bytes) and IV (16 bytes), wiping and freeing the
// blocks it held; 1. A null state, key or IV is refused (0, nothing
// changed).
int64_t VCryptoSetKey(zav::VCryptoState* state, const uint8_t* key, const uint8_t* iv);

// ===========================================================================
// The zlib binding
// ===========================================================================

// The library handle, opening "libz.so.1" through the host's loader first
// when it is not open; a failed open aborts the process.
void* ZlibLoadLibrary();
// The address of the named zlib function; a missing name aborts.
const void* ZlibResolveSymbol(const char* name);
// Writes "zlib: ", message, detail (when not null) and a newline to
// descriptor 2, then aborts.
[[noreturn]] void ZlibFatal(const char* message, const char* detail);
// The C int in the low 32 bits of a result word, sign-extended.
int64_t ZlibIntResult(uint64_t value);

// The stream is zlib's z_stream record (112 bytes here), the caller's.
void* Zlib_zlibVersion();
int64_t Zlib_inflateInit2_(BindingWord stream, BindingWord windowBits, BindingWord version,
                           BindingWord streamSize);
int64_t Zlib_inflate(BindingWord stream, BindingWord flush);
int64_t Zlib_inflateEnd(BindingWord stream);
int64_t Zlib_deflateInit2_(BindingWord stream, BindingWord level, BindingWord method,
                           BindingWord windowBits, BindingWord memoryLevel, BindingWord strategy,
                           BindingWord version, BindingWord streamSize);
int64_t Zlib_deflate(BindingWord stream, BindingWord flush);
int64_t Zlib_deflateEnd(BindingWord stream);
// The running CRC-32, not sign-extended.
uint64_t Zlib_crc32(BindingWord crc, BindingWord data, BindingWord length);
// The header macros: the Init2_ functions with the loaded library's own
// version text and the record size 112.
int64_t Zlib_inflateInit2(BindingWord stream, BindingWord windowBits);
int64_t Zlib_deflateInit2(BindingWord stream, BindingWord level, BindingWord method,
                          BindingWord windowBits, BindingWord memoryLevel, BindingWord strategy);

}  // extern "C"
