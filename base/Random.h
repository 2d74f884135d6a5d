#pragma once
// The library's pseudo-random generator: integers 0..32767, seeded from the tick count at
// every library start. Guarded by a lock so any thread may draw.
void SeedRandom(unsigned seed);
int NextRandom();                  // 0..32767
int RandomInRange(int a, int b);  // a..b inclusive
