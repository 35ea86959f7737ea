/*
 * Fixed word lists and a picker that draws one entry with the caller's generator, so the same seed
 * and order of draws give the same words again.
 */
#pragma once

// The words of the reference file's name, city and comment columns, shared by
// the benchmarks that make or mimic it.

#include <cstddef>

#include "bench/random.h"

namespace tsr::bench {

// Reordering or resizing a list changes which words a given seed yields.
constexpr const char* kFirst[] = {"Anna",  "Ben",    "Clara", "David",  "Elif",  "Farid",
                                  "Greta", "Hiro",   "Ines",  "Jonas",  "Kemal", "Lea",
                                  "Mateo", "Nadia",  "Oskar", "Priya",  "Quinn", "Rosa",
                                  "Sven",  "Tamara", "Uwe",   "Valerie", "Wei",  "Yusuf"};
// Some entries hold letters beyond ASCII or an apostrophe, so bytes and characters differ in
// number.
constexpr const char* kLast[] = {"Andersson", "Brown",   "Castillo", "Dubois",  "Eriksen",
                                 "Fischer",   "García",  "Haddad",   "Ivanova", "Jansen",
                                 "Kowalski",  "Lindqvist", "Müller", "Nakamura", "O'Brien",
                                 "Petrović",  "Rossi",   "Schmidt",  "Tanaka",  "Weber"};
constexpr const char* kCities[] = {"Berlin", "Lisbon", "Osaka", "Toronto", "Zürich", "Austin",
                                   "Kraków", "Nairobi", "Porto", "Oslo", "Seoul", "Lyon"};
constexpr const char* kWords[] = {"shipped",  "returned", "pending", "fragile", "express",
                                  "discount", "gift",     "invoice", "backorder", "priority",
                                  "customer", "warehouse", "blue",   "large",   "sample",
                                  "note",     "checked",  "signed",  "late",    "refund"};

// N is deduced from the array itself, so a list can grow without a count to update; a plain
// pointer does not compile.
template <size_t N>
const char* pick(Random& r, const char* const (&list)[N]) {
  // Takes one draw modulo N: a draw of 29 over the 12 cities gives index 5, "Austin".
  return list[r.below(N)];
}

}  // namespace tsr::bench
