#pragma once
// CBrush: a solid brush of one colour, handed to child controls for their background.
#include "ui/framework/Color.h"

class CBrush {
public:
    CBrush() = default;
    explicit CBrush(SColor color) { Create(color); }

    void Create(SColor color) {
        m_color = color;
        m_valid = true;
    }
    void Release() { m_valid = false; }
    bool IsValid() const { return m_valid; }
    SColor GetColor() const { return m_color; }

private:
    SColor m_color;
    bool m_valid = false;
};
