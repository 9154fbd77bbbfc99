// Self-contained regular-expression matcher with the classic two-call interface.
//
// NL_re_comp compiles a pattern into the process-wide current expression; NL_re_exec
// tells whether a string contains a match of it. The syntax: alternatives separated by
// "|", pieces made of an atom and an optional "*", "+" or "?", atoms "^", "$", ".",
// bracket classes "[...]" and "[^...]", groups "(...)" (at most 9), "\c" for the
// character c, and runs of ordinary characters.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Null on success, otherwise the error text (a catalogue text, not to be freed). A null
// or empty pattern keeps the current expression and fails only when there is none.
char* NL_re_comp(const char* pattern);

// 1 when the subject contains a match of the current expression, 0 when it does not;
// -1 (with a message on standard error) when there is no current expression or memory
// runs out while matching. Subjects of any length are matched. A null subject writes a
// message and gives 0.
int NL_re_exec(const char* subject);

#ifdef __cplusplus
}
#endif
