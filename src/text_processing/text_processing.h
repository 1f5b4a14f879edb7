/* Text normalisation for English: spoken forms to written ones ("twenty one"
 * to "21") and written forms to spoken words ("1,000" to "one thousand"), for
 * one expression or a whole sentence, plus the caller's own replacement rules,
 * which win over every built-in rule.
 *
 *     char* text = nemo_normalize_sentence("i have twenty one apples");
 *     if (text) {
 *         puts(text);              // i have 21 apples
 *         nemo_free_string(text);
 *     }
 *
 * Every text in and out is NUL-terminated UTF-8. A normalising function
 * returns a new string that the caller releases with nemo_free_string, or
 * NULL when its argument is NULL or not valid UTF-8 (or the result would hold
 * a NUL byte). Text that no rule changes comes back trimmed (expressions) or
 * with single spaces between words (sentences); an empty text gives "".
 * Every function may be called from any thread, also at the same time. */
#ifndef TEXT_PROCESSING_H
#define TEXT_PROCESSING_H

#include <stdint.h>

#ifdef __cplusplus
#define NEMO_NOEXCEPT noexcept
extern "C" {
#else
#define NEMO_NOEXCEPT
#endif

/* Spoken to written, the whole text as one expression ("minus twenty one" gives "-21"). */
char* nemo_normalize(const char* input) NEMO_NOEXCEPT;
/* Spoken to written inside a sentence, runs of up to 16 tokens at a time. */
char* nemo_normalize_sentence(const char* input) NEMO_NOEXCEPT;
/* The same with options: digit_reading (non-zero) reads numbers by digit
 * groups ("one twenty three" gives "123"); max_span_tokens is the longest run
 * one replacement may cover (0 means 16); keep_lone_second (non-zero) keeps
 * the lone word "second" a word. */
char* nemo_normalize_sentence_with_options(const char* input, int32_t digit_reading, uint32_t max_span_tokens,
                                           int32_t keep_lone_second) NEMO_NOEXCEPT;
/* Written to spoken, the whole text as one expression ("1,000" gives "one thousand"). */
char* nemo_tn_normalize(const char* input) NEMO_NOEXCEPT;
/* Written to spoken inside a sentence. */
char* nemo_tn_normalize_sentence(const char* input) NEMO_NOEXCEPT;

/* Written to spoken with the stored grammars of one language, by its
 * two-letter code: "en", "zh", "ja", "fr", "es", "de" or "hi" (exactly, lower
 * case). NULL for any other code, or when either argument is NULL or not valid
 * UTF-8. Each line is read on its own and its line breaks stay; what the
 * grammars cannot read stays as written and the rest is read, so a text with
 * nothing readable comes back unchanged. Every function here that returns a
 * string gives NULL, and changes nothing, when memory runs out. */
char* nemo_tn_fst(const char* input, const char* language) NEMO_NOEXCEPT;

/* Adds a rule replacing `spoken` (any letter case) by `written`, or replaces
 * the written text of the rule with the same spoken form. Nothing happens when
 * either argument is NULL or not valid UTF-8. */
void nemo_add_rule(const char* spoken, const char* written) NEMO_NOEXCEPT;
/* 1 when the rule for `spoken` (any letter case) was removed; 0 when there was
 * none or the argument is NULL or not valid UTF-8. */
int32_t nemo_remove_rule(const char* spoken) NEMO_NOEXCEPT;
void nemo_clear_rules(void) NEMO_NOEXCEPT;
uint32_t nemo_rule_count(void) NEMO_NOEXCEPT;

/* Releases a string returned by this interface; NULL is ignored. */
void nemo_free_string(char* text) NEMO_NOEXCEPT;
/* The library's version, a static string never to be released. */
const char* nemo_version(void) NEMO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
