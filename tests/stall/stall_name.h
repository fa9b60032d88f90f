/* The stall a test asks for by a file's name, read by the stall file system and the read
 * shim alike: a name holding ".stall-OFFSET-MS." stalls, on each opening of the file, the
 * first read that reaches byte OFFSET for MS milliseconds. Plain C, for the shim. */
#ifndef KELMIRA_TESTS_STALL_NAME_H
#define KELMIRA_TESTS_STALL_NAME_H

#include <stdlib.h>
#include <string.h>

typedef struct {
  int stalls;
  long long offset;
  long milliseconds;
} StallRule;

static inline StallRule StallRuleOf(const char *path) {
  StallRule rule = {0, 0, 0};
  const char *at = path ? strstr(path, ".stall-") : NULL;
  if (at == NULL) return rule;
  char *end = NULL;
  rule.offset = strtoll(at + 7, &end, 10);
  if (end == at + 7 || *end != '-') return rule;
  const char *ms = end + 1;
  rule.milliseconds = strtol(ms, &end, 10);
  if (end == ms || *end != '.') return rule;
  rule.stalls = 1;
  return rule;
}

#endif
