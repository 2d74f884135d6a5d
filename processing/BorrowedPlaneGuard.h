#pragma once
// CBorrowedPlaneGuard: gives a plane lent by the image store back when the scope ends while it
// still borrows pixels (an exception on the way), so the plane's destructor never frees the
// store's pixels. Planes that own their pixels are left to their destructor.
#include "image/ImageStore.h"

class CBorrowedPlaneGuard {
public:
    explicit CBorrowedPlaneGuard(CImagePlaneFloat& plane) : m_plane(plane) {}
    ~CBorrowedPlaneGuard() {
        if (m_plane.pixels && !m_plane.owns) GetImageStore().UnlockPlane(m_plane);
    }
    CBorrowedPlaneGuard(const CBorrowedPlaneGuard&) = delete;
    CBorrowedPlaneGuard& operator=(const CBorrowedPlaneGuard&) = delete;

private:
    CImagePlaneFloat& m_plane;
};
