#pragma once

#include <exception>
#include <string>

#include "node/Errors.hpp"

namespace node_test {

/// Runs `f` and names what it threw as "TypeName: text", so that one literal checks both the
/// error's type and its whole text; "no error" when it returned.
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const node::RecordConversionError& e) {
    return std::string{"RecordConversionError: "} + e.what();
  } catch (const node::HashParseError& e) {
    return std::string{"HashParseError: "} + e.what();
  } catch (const node::Bech32Error& e) {
    return std::string{"Bech32Error: "} + e.what();
  } catch (const node::InvalidPaddingError& e) {
    return std::string{"InvalidPaddingError: "} + e.what();
  } catch (const node::TokenStandardError& e) {
    return std::string{"TokenStandardError: "} + e.what();
  } catch (const node::Base64Error& e) {
    return std::string{"Base64Error: "} + e.what();
  } catch (const std::exception& e) {
    return std::string{"unexpected exception: "} + e.what();
  }
  return "no error";
}

}  // namespace node_test
