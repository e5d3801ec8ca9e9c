#include "account/connect_steps.h"

#include "account/backend_client.h"
#include "platform/log.h"
#include "platform/secret_memory.h"
#include "platform/system.h"

namespace lumora {
namespace {

// The rest of the link step once the site has the user's confirmation, cut short at the first
// thing that does not work out; nothing is an error the user sees, the link simply stays pending.
std::optional<Account> signIn(const HttpTransport& http, const PendingLink& link, const Reply& claim,
                              const Clock& now) {
  std::optional<std::string> tokenHash = stringMember(claim.body, "tokenHash");
  std::optional<std::string> wrappedKey = stringMember(claim.body, "wrappedKey");
  if (!tokenHash || !wrappedKey) return std::nullopt;
  std::optional<std::string> key = unwrapDataKey(link.secret, link.code, *wrappedKey);
  if (!key) return std::nullopt;

  Result<Reply> config = readReply(http(siteRequest("GET", "/api/devices/config")));
  if (!config || !config->body.is_object()) return std::nullopt;
  std::optional<std::string> url = stringMember(config->body, "url");
  std::optional<std::string> anonKey = stringMember(config->body, "key");
  if (!url || !anonKey) return std::nullopt;
  while (url->ends_with('/')) url->pop_back();

  // Sites issue the one-time token under either name; a refusal of the first is no reason to
  // give up, a network failure is.
  std::optional<Reply> signedIn;
  for (const char* type : {"magiclink", "email"}) {
    Result<Reply> verify = readReply(http(withJsonBody(authRequest(*url, *anonKey, "verify"),
                                                       Json{{"token_hash", *tokenHash}, {"type", type}})));
    if (!verify) return std::nullopt;
    if (verify->status == 200 && stringMember(verify->body, "access_token")) {
      signedIn = std::move(*verify);
      break;
    }
  }
  if (!signedIn) return std::nullopt;

  const Json& body = signedIn->body;
  Account account;
  account.url = *url;
  account.anonKey = *anonKey;
  if (const Json* user = member(body, "user"); user != nullptr && user->is_object()) {
    account.userId = stringMember(*user, "id").value_or("");
    account.email = stringMember(*user, "email").value_or("");
  }
  account.accessToken = *stringMember(body, "access_token");
  account.refreshToken = stringMember(body, "refresh_token").value_or("");
  account.expiresAtMs = tokenExpiryMs(body, now());
  account.key = *key;
  return account;
}

// Ends the link the site refused, unless the user has moved on to another one meanwhile.
void endRefusedLink(SharedState& shared, const PendingLink& link, uint16_t status) EXCLUDES(shared.mutex) {
  {
    MutexLock lock(shared.mutex);
    if (!shared.link || shared.link->code != link.code) return;
    shared.link.reset();
    shared.linkError = kLinkRefused;
  }
  writeLog("connect: the site refused the link (claim " + std::to_string(status) + ")");
}

// Marks the link opened and hands its address to the browser, once, and only while it is still
// the pending one.
void openOnce(SharedState& shared, const PendingLink& link, const OpenLinkAddress& openAddress)
    EXCLUDES(shared.mutex) {
  {
    MutexLock lock(shared.mutex);
    if (!shared.link || shared.link->code != link.code || shared.link->opened) return;
    shared.link->opened = true;
  }
  if (openAddress) openAddress(link.address);
}

}  // namespace

PendingLink startLink(int64_t nowMs, const std::string& localeName) {
  protectProcessMemory();
  PendingLink link = makeLink(nowMs);
  link.address = connectAddress(siteUrl(), connectLanguage(localeName), link, deviceName());
  return link;
}

void reopenLink(const std::optional<PendingLink>& link, const OpenLinkAddress& openAddress) {
  // Before the site has bound the code to this device the address goes nowhere: the worker's
  // first claim opens it.
  if (!link || !link->opened || !openAddress) return;
  openAddress(link->address);
}

std::filesystem::path linkPagePath(const std::filesystem::path& dataDir) { return dataDir / "connect.html"; }

void pollLink(const HttpTransport& http, SharedState& shared, const PendingLink& link,
              const std::string& deviceId, const Clock& now, const OpenLinkAddress& openAddress) {
  if (now() - link.createdAtMs > kLinkLifetimeMs) {
    MutexLock lock(shared.mutex);
    // Only this link expires; one made by a Connect pressed meanwhile has its own ten minutes.
    if (shared.link && shared.link->code == link.code) {
      shared.link.reset();
      shared.linkError = "expired";
    }
    return;
  }
  Result<Reply> claim = readReply(http(withJsonBody(
      siteRequest("POST", "/api/devices/claim"),
      Json{{"code", link.code}, {"deviceId", deviceId}, {"platform", std::string(platformName())}})));
  // A lost network or a server in trouble says nothing about the link: the next pass asks again.
  if (!claim || claim->status >= 500) return;
  // The site will not give this link to this device: it belongs to another one, or it was used
  // or expired there. Polling on cannot change that, and the user must know.
  if (claim->status >= 400) {
    endRefusedLink(shared, link, claim->status);
    return;
  }
  const bool confirmed =
      claim->status == 200 && claim->body.is_object() && stringMember(claim->body, "status") == "ok";
  if (!confirmed) {
    // The site has bound the code to this device; only now may the browser see the address.
    if (claim->status == 202 || claim->status == 200) openOnce(shared, link, openAddress);
    return;
  }
  std::optional<Account> account = signIn(http, link, *claim, now);
  if (!account) return;
  std::optional<std::string> sealed = sealAccount(*account);
  MutexLock lock(shared.mutex);
  // A link cancelled or replaced meanwhile drops this sign-in: the user no longer asked for it.
  if (!shared.link || shared.link->code != link.code) return;
  if (sealed) {
    // A failed write is logged by the store; the account lasts in memory for this run.
    (void)writeSealedAccount(*shared.files, shared.accountPath, *sealed);
    shared.keyringProblem.reset();
  } else {
    shared.keyringProblem = "the account could not be sealed";
  }
  shared.account = std::move(*account);
  shared.link.reset();
  shared.seenAtMs = 0;
}

}  // namespace lumora
