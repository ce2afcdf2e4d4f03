/*
 * Keeps the translator in an atomic function pointer, stored with release and loaded with acquire;
 * each __LMSG call uses the last one stored, or returns its text while none is stored.
 */
#include "lfc/core/LMessageText.h"

#include "core/MessageTranslator.h"

#include <atomic>

namespace {
std::atomic<lfc::detail::MessageTranslator> g_translator{nullptr};
} // namespace

namespace lfc::detail {
void SetMessageTranslator(MessageTranslator translator) {
    g_translator.store(translator, std::memory_order_release);
}
} // namespace lfc::detail

WideString __LMSG(const WideString& text) {
    const lfc::detail::MessageTranslator translator = g_translator.load(std::memory_order_acquire);
    return translator != nullptr ? translator(text) : text;
}
