/*
 * Stands in for the user by installing itself as the dialogs in use for as long as it lives. A
 * question is recorded first, then answered from the front of the queue for its kind, or with a
 * fixed default when that queue is empty. The four queues are independent, so answers must be
 * queued in order within a kind but not across kinds.
 */
#include "ui/framework/ScriptedUserDialogs.h"

CScriptedUserDialogs::CScriptedUserDialogs() : m_previous(SetUserDialogs(this)) {}

// Puts back what the constructor displaced. Nested instances must therefore end in reverse order
// of creation, or a pointer to a dead one is reinstalled.
CScriptedUserDialogs::~CScriptedUserDialogs() {
    SetUserDialogs(m_previous);
}

void CScriptedUserDialogs::QueueFiles(std::initializer_list<CString> paths) {
    QueueFiles(std::vector<CString>(paths));
}

// One call queues the answer to one chooser, however many paths it holds. An empty list is later
// treated as a cancel.
void CScriptedUserDialogs::QueueFiles(const std::vector<CString>& paths) {
    TArray<CString> list;
    for (const CString& path : paths)
        list.Add(path);
    m_files.push_back(std::move(list));
}

int CScriptedUserDialogs::CountQuestions(EQuestionKind kind) const {
    int count = 0;
    for (const SRecordedQuestion& q : m_questions)
        count += q.kind == kind;
    return count;
}

// Searches from the newest record backwards. The pointer leads into m_questions, so do not keep it
// across Clear or a further question.
const SRecordedQuestion* CScriptedUserDialogs::GetLastQuestion(EQuestionKind kind) const {
    for (int i = m_questions.GetSize() - 1; i >= 0; --i)
        if (m_questions[i].kind == kind) return &m_questions[i];
    return nullptr;
}

// Drops records and unused answers alike, but the object stays installed as the dialogs in use.
void CScriptedUserDialogs::Clear() {
    m_questions.RemoveAll();
    m_messageResults.clear();
    m_files.clear();
    m_folders.clear();
    m_menuChoices.clear();
}

int CScriptedUserDialogs::RunMessageBox(QWidget* owner, const CString& text, const CString& caption,
                                        unsigned flags) {
    SRecordedQuestion q;
    q.kind = questionMessageBox;
    q.owner = owner;
    q.text = text;
    q.caption = caption;
    q.flags = flags;
    m_questions.Add(q);
    // A queued result is returned as it is, whatever buttons the flags offer.
    if (!m_messageResults.empty()) {
        int result = m_messageResults.front();
        m_messageResults.pop_front();
        return result;
    }
    switch (flags & messageButtonsMask) {
    case messageOk:
        return resultOk;
    case messageYesNo:
        return resultNo;
    default:
        return resultCancel;
    }
}

bool CScriptedUserDialogs::RunFileChooser(QWidget* owner, const SFileChooserRequest& request,
                                          TArray<CString>& paths) {
    SRecordedQuestion q;
    q.kind = questionFileChooser;
    q.owner = owner;
    q.file = request;
    m_questions.Add(q);
    if (m_files.empty()) return false;
    std::optional<TArray<CString>> answer = std::move(m_files.front());
    m_files.pop_front();
    // The answer has already left the queue here, so a queued cancel uses up one turn and leaves
    // paths untouched.
    if (!answer || answer->IsEmpty()) return false;
    paths = std::move(*answer);
    return true;
}

bool CScriptedUserDialogs::RunFolderChooser(QWidget* owner, const CString& title,
                                            const CString& initialFolder, bool newStyle, CString& path) {
    SRecordedQuestion q;
    q.kind = questionFolderChooser;
    q.owner = owner;
    q.text = title;
    q.initialFolder = initialFolder;
    q.newStyle = newStyle;
    m_questions.Add(q);
    if (m_folders.empty()) return false;
    std::optional<CString> answer = m_folders.front();
    m_folders.pop_front();
    if (!answer) return false;
    path = *answer;
    return true;
}

int CScriptedUserDialogs::RunPopupMenu(QMenu* menu, int, int) {
    SRecordedQuestion q;
    q.kind = questionPopupMenu;
    q.menu = menu;
    m_questions.Add(q);
    if (m_menuChoices.empty()) return 0;
    int id = m_menuChoices.front();
    m_menuChoices.pop_front();
    return id;
}
