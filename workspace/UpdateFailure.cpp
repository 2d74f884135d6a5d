// The last update failure of a node, shown by GetMessageText until the next successful Update.
#include "workspace/ImageNode.h"

void IImageNode::SetUpdateFailure(const CString& message) {
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_updateFailure = message;
}

void IImageNode::ClearUpdateFailure() {
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_updateFailure.Empty();
}

CString IImageNode::GetUpdateFailure() const {
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_updateFailure;
}
