#pragma once
// The library's pseudo-random generator: integers 0..32767, seeded from the tick count at
// every library start. Guarded by a lock so any thread may draw.
#include <cstdint>

void SeedRandom(unsigned seed);
// Reseeds from `seed` mixed with the generator's current state, so that two reseeds with the
// same seed (library starts within one tick, as the update engine's workers start) do not replay
// the same numbers: random cache keys and colour ids drawn between them stay distinct.
void ReseedRandom(unsigned seed);
int NextRandom();                // 0..32767
int RandomInRange(int a, int b); // a..b inclusive

// The same generator as a sequence of its own, for computations whose results must not depend
// on what other threads drew before or on when the library started (star matching: the same
// frames align to the same bits on every run and with any number of workers). One thread at a
// time.
class CRandomSequence {
public:
    explicit CRandomSequence(unsigned seed) : m_state(seed) {}
    int Next();                // 0..32767
    int InRange(int a, int b); // a..b inclusive, drawn as RandomInRange draws

private:
    uint32_t m_state;
};
