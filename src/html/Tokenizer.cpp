/*
 * Wraps detail::TokenizerMachine behind a pimpl, so the public header never names the machine's
 * type. Each public call forwards straight to the machine, and machineState translates the public
 * TokenizerState into the machine's own state enum on the way. The machine is built over the input
 * view itself, so the header's rule that the input must outlive the tokenizer comes from here.
 */
#include "html/Tokenizer.hpp"

#include "html/detail/TokenizerMachine.hpp"

namespace html {

namespace {

detail::TokenizerMachine::State machineState(TokenizerState state) {
  using State = detail::TokenizerMachine::State;
  switch (state) {
  case TokenizerState::data: return State::data;
  case TokenizerState::rcdata: return State::rcdata;
  case TokenizerState::rawtext: return State::rawtext;
  case TokenizerState::scriptData: return State::scriptData;
  case TokenizerState::plaintext: return State::plaintext;
  case TokenizerState::cdataSection: return State::cdataSection;
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; the
  // tokenizer then falls back to the data state.
  return State::data;
}

}  // namespace

struct Tokenizer::Impl {
  explicit Impl(std::string_view input) : machine(input) {}
  detail::TokenizerMachine machine;
};

Tokenizer::Tokenizer(std::string_view input) : impl_(std::make_unique<Impl>(input)) {}

Tokenizer::~Tokenizer() = default;

// The token object is passed through unchanged, so the machine's reuse of its strings and vectors
// reaches the caller directly.
void Tokenizer::next(Token& token) { impl_->machine.next(token); }

void Tokenizer::setState(TokenizerState state) { impl_->machine.setState(machineState(state)); }

void Tokenizer::setLastStartTagName(std::string_view name) { impl_->machine.setLastStartTagName(name); }

void Tokenizer::setForeignContent(bool foreign) { impl_->machine.setForeignContent(foreign); }

}  // namespace html
