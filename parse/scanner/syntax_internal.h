// Helpers shared by the scanner's files.
#pragma once

#include "parse/scanner/syntax.h"

namespace zav {

// The context stack could not take a pair (no page left): the scan counts
// as failed and the failure is reported on standard error once per record
// and scan.
void ContextStackFailed(TSyntax* record);

// Keyword lengths that the bucket's length bits record; longer keywords
// always make the chain walked.
constexpr uint64_t kBucketLengthBits = 56;

// Records that a keyword of n bytes is linked in the bucket's chain.
inline void NoteBucketLength(KeywordBucket& bucket, uint64_t n) {
  if (n >= 1 && n <= kBucketLengthBits) bucket.lengths[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
}

// False only where no keyword of n bytes can be in the bucket's chain.
inline bool BucketMayHoldLength(const KeywordBucket& bucket, uint64_t n) {
  if (n < 1 || n > kBucketLengthBits) return true;
  return (bucket.lengths[(n - 1) / 8] & (1u << ((n - 1) % 8))) != 0;
}

// Links of keyword nodes into a bucket chain go through here: the bucket's
// length bits and the keyword filter learn the node.
void NoteKeyword(TSyntax* record, KeywordBucket& bucket, const IrpNode* node);
// Unlinking nodes from a bucket chain, or freeing a chain, goes through
// here first: the first nodes the scan knows of keywords are forgotten.
void NoteKeywordsLeft();

}  // namespace zav
