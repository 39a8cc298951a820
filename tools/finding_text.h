// tilemap's words for what the merge's judge finds (merge/judge.h): why the
// merge would refuse a file, in a few words for the table's verdict, or
// what it would warn of, for a line of warnings. The merge says the same
// in its own messages (merge_messages).
#ifndef TILEMAP_FINDING_TEXT_H
#define TILEMAP_FINDING_TEXT_H

#include "judge.h"

#include <string>

namespace tilemap {

std::string finding_text(const zandrel::Finding &f);

}  // namespace tilemap

#endif
