// regcmp / regex: compile-once regular expressions in the classic libgen style.
//
//   char* re = regcmp("^cfm_", "[a-z]*$", (char*)0);   // arguments are concatenated
//   if (re && regex(re, "cfm_trace")) ...
//   free(re);
//
// Syntax: ordinary characters match themselves; "." any character; "[...]" a set
// ("[^...]" its complement); "*" zero or more, "+" one or more, "{m}", "{m,}", "{m,n}"
// repetitions of the previous item; "^" and "$" anchor at the start and the end;
// "(...)" groups; "(...)$n" (n 0..9) also stores the text the group matched into the
// n-th extra argument of regex. Every other character, "?" and "|" included, is
// ordinary; a backslash makes the next character ordinary.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Compiles the concatenation of the strings up to a null pointer. Returns a block
// allocated with malloc (release it with free), or null when the expression is invalid.
char* regcmp(const char* string1, ...);

// Matches the compiled expression `re` against `subject`. Returns a pointer to the
// character after the match, or null when there is none; on a match the start of the
// match is stored in __loc1 and the groups marked $n are copied (NUL-terminated) into
// the buffers given as extra arguments, ret0 for $0 and so on.
char* regex(const char* re, const char* subject, ...);

// Start of the last match of regex in the calling thread.
extern __thread const char* __loc1;

#ifdef __cplusplus
}
#endif
