// What the site and the backend answer while a computer connects and stays connected. The first
// byte picks the exchange; the rest are its replies, one per request, separated by NUL bytes
// ("<status> <body>", anything else a transport failure):
// - 0: token renewal;
// - 1: the device heartbeat;
// - otherwise: the connect poll (claim, configuration, sign-in). In the claim's body the text
//   @wrapped@ stands for the data key properly wrapped for the link, so that the exchange gets
//   past the key.
// Whatever the replies, the first transport failure ends the exchange, a stored account is the
// one in memory, and a connected account has a usable key and a backend URL without a
// trailing "/".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "account/account_upkeep.h"
#include "account/connect_flow.h"
#include "account/connect_steps.h"
#include "account/field_encryption.h"
#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/scripted_network.h"
#include "util/base64.h"

namespace {

using lumora::fuzz::network;

constexpr int64_t kNowMs = 1700000000000;

const lumora::Account kAccount{
    "http://127.0.0.1:1", "anon", "user-1", "ann@example.com", "access", "refresh", kNowMs + 1000,
    std::string(44, 'A')};

// A folder of this process's own, removed again when the fuzzer exits.
struct ScratchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumora-fuzz-account-" + std::to_string(getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& accountPath() {
  static const ScratchDir dir;
  static const std::filesystem::path file = dir.path / "account.bin";
  return file;
}

void renewal(std::string_view replies) {
  (void)lumora::fuzz::scriptReplies(replies);
  lumora::SharedState shared;
  shared.accountPath = accountPath();
  std::filesystem::remove(accountPath());
  {
    lumora::MutexLock lock(shared.mutex);
    shared.account = kAccount;
  }
  lumora::RefreshResult result =
      lumora::refreshSession(network().transport(), shared, kAccount, [] { return kNowMs; });
  lumora::MutexLock lock(shared.mutex);
  if (network().requests().size() != 1) std::abort();
  switch (result.status) {
    case lumora::RefreshStatus::kRenewed:
      if (shared.account != result.account ||
          lumora::loadAccount(lumora::systemFiles(), accountPath()) != result.account)
        std::abort();
      if (result.account.url != kAccount.url || result.account.key != kAccount.key) std::abort();
      break;
    case lumora::RefreshStatus::kFailed:
      if (shared.account != kAccount || std::filesystem::exists(accountPath()) || result.error.empty())
        std::abort();
      break;
    default:
      std::abort();
  }
}

void heartbeat(std::string_view replies) {
  const lumora::Result<lumora::HttpResponse> reply = lumora::fuzz::scriptReplies(replies).front();
  lumora::Result<bool> revoked =
      lumora::sendHeartbeat(network().transport(), kAccount, "1a2b3c4d", std::nullopt, std::nullopt, kNowMs);
  if (network().requests().size() != 1) std::abort();
  if (!reply) {
    if (revoked) std::abort();
  } else if (reply->status == 401) {
    if (!revoked || !*revoked) std::abort();
  } else if (reply->status != 200) {
    if (revoked || revoked.error() != "devices " + std::to_string(reply->status)) std::abort();
  } else if (!revoked) {
    std::abort();
  }
}

void connectPoll(std::string_view replies) {
  static const lumora::PendingLink link{
      std::string(32, 'c'), std::string(43, 's'), "0042", kNowMs, "https://site.test/en/connect#c=cc", false};
  static const std::vector<uint8_t> dataKey(32, 0x11);
  static const std::string wrapped =
      lumora::encryptField(*lumora::linkWrappingKey(link.secret, link.code), lumora::base64Encode(dataKey),
                           lumora::wrappedKeyAssociatedData(link.code))
          .value();
  std::string script(replies);
  if (std::size_t at = script.find("@wrapped@"); at != std::string::npos) script.replace(at, 9, wrapped);
  const std::vector<lumora::Result<lumora::HttpResponse>> given = lumora::fuzz::scriptReplies(script);

  lumora::SharedState shared;
  shared.accountPath = accountPath();
  std::filesystem::remove(accountPath());
  {
    lumora::MutexLock lock(shared.mutex);
    shared.link = link;
  }
  int opened = 0;
  lumora::pollLink(
      network().transport(), shared, link, "1a2b3c4d", [] { return kNowMs; },
      [&](const std::string& address) {
        if (address != link.address) std::abort();
        ++opened;
      });
  if (opened > 1) std::abort();

  const std::size_t sent = network().requests().size();
  for (std::size_t i = 0; i + 1 < sent && i < given.size(); ++i) {
    if (!given[i]) std::abort();  // a request was made after a transport failure
  }
  lumora::MutexLock lock(shared.mutex);
  if (!shared.account) {
    if (std::filesystem::exists(accountPath())) std::abort();
    // The link stays as it was (opened at most, and only then), or the site's refusal ends it.
    if (shared.link) {
      lumora::PendingLink expected = link;
      expected.opened = opened == 1;
      if (*shared.link != expected) std::abort();
    } else if (shared.linkError != lumora::kLinkRefused) {
      std::abort();
    }
    return;
  }
  if (shared.link || lumora::loadAccount(lumora::systemFiles(), accountPath()) != shared.account)
    std::abort();
  if (lumora::decodeAccountKey(shared.account->key) != dataKey) std::abort();
  if (shared.account->url.ends_with('/')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view replies = lumora::fuzz::textOf(data + 1, size - 1);
  switch (data[0]) {
    case 0:
      renewal(replies);
      break;
    case 1:
      heartbeat(replies);
      break;
    default:
      connectPoll(replies);
  }
  return 0;
}
