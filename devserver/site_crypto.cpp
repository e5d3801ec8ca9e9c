#include "site_crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>

#include "account/link_constants.h"

namespace lumora::devserver {

namespace {

std::optional<Bytes> decodeWithAlphabet(std::string_view text, bool urlSafe) {
  std::string standard(text);
  if (urlSafe) {
    if (standard.find('=') != std::string::npos) return std::nullopt;
    for (char& c : standard) {
      if (c == '-') {
        c = '+';
      } else if (c == '_') {
        c = '/';
      } else if (c == '+' || c == '/') {
        return std::nullopt;
      }
    }
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0) standard += '=';
  }
  if (standard.size() % 4 != 0) return std::nullopt;
  Bytes out(standard.size() / 4 * 3);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                               static_cast<int>(standard.size()));
  if (length < 0) return std::nullopt;
  size_t padding = 0;
  if (!standard.empty() && standard.back() == '=') ++padding;
  if (standard.size() > 1 && standard[standard.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  // EVP_DecodeBlock ignores the unused low bits; the text must be the canonical encoding.
  if (base64Encode(out) != standard) return std::nullopt;
  return out;
}

}  // namespace

Bytes randomBytes(size_t count) {
  Bytes bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) std::abort();
  return bytes;
}

std::string randomToken() {
  std::string text = base64Encode(randomBytes(32));
  std::string out;
  for (char c : text) {
    if (c == '+') {
      out += '-';
    } else if (c == '/') {
      out += '_';
    } else if (c != '=') {
      out += c;
    }
  }
  return out;
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char buffer[3];
  for (unsigned char byte : digest) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    hex += buffer;
  }
  return hex;
}

std::string base64Encode(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) { return decodeWithAlphabet(text, false); }
std::optional<Bytes> base64UrlDecode(std::string_view text) { return decodeWithAlphabet(text, true); }

std::string linkDigits(std::string_view code) {
  std::string input(kLinkDigitsPrefix);
  input += code;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  uint32_t number = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) |
                    uint32_t{digest[3]};
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04u", number % 10000);
  return buffer;
}

std::optional<std::string> wrapDataKey(std::string_view dataKeyBase64, std::string_view secret,
                                       std::string_view code) {
  auto ikm = base64UrlDecode(secret);
  if (!ikm || ikm->size() != 32) return std::nullopt;

  unsigned char wrappingKey[32];
  size_t keyLength = sizeof wrappingKey;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  if (!kdf || EVP_PKEY_derive_init(kdf.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(kdf.get(), reinterpret_cast<const unsigned char*>(kLinkWrapSalt.data()),
                                  static_cast<int>(kLinkWrapSalt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), ikm->data(), static_cast<int>(ikm->size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(kdf.get(), reinterpret_cast<const unsigned char*>(code.data()),
                                  static_cast<int>(code.size())) <= 0 ||
      EVP_PKEY_derive(kdf.get(), wrappingKey, &keyLength) <= 0) {
    return std::nullopt;
  }

  std::string associated =
      std::string(kDeviceLabel) + std::string(kAssociatedDataSeparator) + std::string(code);
  Bytes nonce = randomBytes(12);
  Bytes sealed(dataKeyBase64.size() + 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                         &EVP_CIPHER_CTX_free);
  int length = 0;
  int total = 0;
  if (!cipher ||
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, wrappingKey, nonce.data()) != 1 ||
      EVP_EncryptUpdate(cipher.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(associated.data()),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(cipher.get(), sealed.data(), &length,
                        reinterpret_cast<const unsigned char*>(dataKeyBase64.data()),
                        static_cast<int>(dataKeyBase64.size())) != 1) {
    return std::nullopt;
  }
  total = length;
  if (EVP_EncryptFinal_ex(cipher.get(), sealed.data() + total, &length) != 1) return std::nullopt;
  total += length;
  if (EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + total) != 1)
    return std::nullopt;
  sealed.resize(static_cast<size_t>(total) + 16);
  return "enc1:" + base64Encode(nonce) + "." + base64Encode(sealed);
}

}  // namespace lumora::devserver
