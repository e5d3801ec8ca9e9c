#include <string>

#include "platform/open_url.h"

namespace lumora {
namespace {

// The address as the text of an attribute: nothing in it can end the attribute or the element.
std::string attributeText(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string forwardingPage(std::string_view url) {
  const std::string address = attributeText(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         address +
         "\">\n<title>Lumora</title></head>\n"
         "<body><p><a href=\"" +
         address + "\" rel=\"noreferrer\">Lumora</a></p></body></html>\n";
}

}  // namespace lumora
