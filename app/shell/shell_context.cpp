/*
 * Collects the identity constants, the policy and the tables of embedded files into one value,
 * then goes through the embedded files before handing it over.
 */
#include "shell/shell_context.hpp"

#include <stdexcept>

#include "shell/shell_facility.hpp"
#include "stores/paths.hpp"

namespace tessork::app::shell {

AppContext build_app_context() {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kAppIdentifier;
  c.description = "Tessork \u2014 a fast, modern git GUI client";
  c.content_security_policy = assets::content_security_policy();
  c.facilities = facility::allowed_names();
  c.assets = assets::files();
  const auto* index = assets::find("/index.html");
  if (!index) throw std::runtime_error("the embedded page has no /index.html");
  // Only success counts here; the first unreadable file stops the loop and is named in the
  // exception.
  for (const auto& f : c.assets)
    if (!assets::contents(f))
      throw std::runtime_error("embedded file " + std::string(f.path) + " is damaged");
  return c;
}

}  // namespace tessork::app::shell
