#pragma once
// Transform2D: a 3 x 3 float matrix acting on (x, y, 1) for rotations, translations and
// scalings of points. Then(A, B) is "A then B": A is applied first.
#include <cmath>

struct Transform2D {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static Transform2D Identity() { return Transform2D(); }
    static Transform2D Rotation(float theta) {
        Transform2D t;
        float c = std::cos(theta), s = std::sin(theta);
        t.m[0][0] = c;
        t.m[0][1] = -s;
        t.m[1][0] = s;
        t.m[1][1] = c;
        return t;
    }
    static Transform2D Translation(float tx, float ty) {
        Transform2D t;
        t.m[0][2] = tx;
        t.m[1][2] = ty;
        return t;
    }
    static Transform2D Scaling(float sx, float sy) {
        Transform2D t;
        t.m[0][0] = sx;
        t.m[1][1] = sy;
        return t;
    }
    // The product that applies `first`, then `second`.
    static Transform2D Then(const Transform2D& first, const Transform2D& second) {
        Transform2D r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < 3; ++k) sum += second.m[i][k] * first.m[k][j];
                r.m[i][j] = sum;
            }
        return r;
    }
    Transform2D Then(const Transform2D& next) const { return Then(*this, next); }

    void Apply(float x, float y, float& outX, float& outY) const {
        outX = m[0][0] * x + m[0][1] * y + m[0][2];
        outY = m[1][0] * x + m[1][1] * y + m[1][2];
    }
};
