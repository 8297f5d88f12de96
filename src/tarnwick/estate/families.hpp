#pragma once
// Application families: databases grouped by the object fingerprints they
// share. Candidates come from an index of fingerprints (fingerprint to the
// databases holding it), never from comparing every pair; a pair becomes a
// link of a family when it shares at least `min_shared` objects and its
// similarity (objects shared out of all objects of either) reaches
// `min_similarity`. Families are the connected groups of those links.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/estate/fingerprint.hpp"

namespace tarnwick::estate {

struct FamilyOptions {
  double min_similarity = 0.3;
  size_t min_shared = 2;
  // A fingerprint held by more databases than this (boilerplate every
  // application carries) proposes no candidates; it still counts in the
  // similarity of the pairs that other fingerprints propose. 0: the larger
  // of 64 and a twentieth of the databases.
  size_t max_holders = 0;
};

struct KindShare {
  std::string kind;
  size_t shared = 0;
  size_t total = 0;  // objects of this kind in either database
};

struct Similarity {
  size_t shared = 0;
  size_t total = 0;
  double value = 0.0;               // shared / total, 0 when both are empty
  std::vector<KindShare> per_kind;  // kinds in alphabetical order
};

// Shared objects of two databases, overall and per kind.
Similarity compare(const DatabasePrint& a, const DatabasePrint& b);

// Indices of `dbs` grouped into families (singletons included), each family
// in ascending order, families ordered by their first member.
std::vector<std::vector<size_t>> group_families(const std::vector<DatabasePrint>& dbs, const FamilyOptions& options = {});

// What a version holds against the reference (the family's master), by
// kind and name: objects it adds, objects whose definition differs, objects
// it lacks. Each list is "kind:name" texts in order.
struct Delta {
  std::vector<std::string> added, changed, missing;
};
Delta delta(const DatabasePrint& version, const DatabasePrint& reference);

// Whether a database's name says it is a copy of another file: a word of
// the name (split at anything but ASCII letters and digits, case ignored)
// is a copy word, alone or followed by digits ("Copie de Gestion",
// "Gestion - Copie", "Gestion_copy2", "Gestion backup"), or the name ends
// with a number in parentheses as a copied file gets ("Gestion (2)"). Of
// two databases whose objects are the same, such a name is the copy.
bool copy_named(std::string_view name);

}  // namespace tarnwick::estate
