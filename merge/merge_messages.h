// The merge's words for what its judge finds: each refusal and warning as
// the merge has always printed it, names as the list and the command line
// give them.
#ifndef ZANDREL_MERGE_MESSAGES_H
#define ZANDREL_MERGE_MESSAGES_H

#include "judge.h"

namespace zandrel {

// Prints the finding on standard output; list and output: the run's list
// file and output names.
void print_finding(const Finding &f, const char *list, const char *output);

}  // namespace zandrel

#endif
