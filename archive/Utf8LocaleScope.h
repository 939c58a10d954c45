#pragma once

#include <locale.h>
#include <clocale>

namespace qelvarin {

// libarchive converts entry names through the current locale's character set. Names are UTF-8
// everywhere in this program, so archive work runs under a UTF-8 locale on this thread whatever
// the process locale is ("C" in a test runner would turn every Chinese name into '?').
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~Utf8LocaleScope() {
    if (locale_ != static_cast<locale_t>(0)) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

  bool active() const { return locale_ != static_cast<locale_t>(0); }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace qelvarin
