/*
 * Maps star positions in place, storing them only after both are computed.
 */
#include "stacking/StarList.h"

void ApplyTransform(const Transform2D& transform, CStarList& stars) {
    for (SStar& star : stars) {
        float x, y;
        transform.Apply(star.x, star.y, x, y);
        star.x = x;
        star.y = y;
    }
}
