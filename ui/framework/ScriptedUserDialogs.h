#pragma once
// CScriptedUserDialogs: the user's side of the dialogs for tests. While it exists it replaces
// the dialogs in use; every question is recorded, and each kind of question takes the next
// queued answer of its kind. Without a queued answer a message box gives its most cautious
// result (OK for OK alone, No for Yes/No, else Cancel), a chooser is cancelled and a popup
// menu is dismissed.
#include <deque>
#include <initializer_list>
#include <optional>
#include <vector>

#include "ui/framework/UserDialogs.h"

enum EQuestionKind {
    questionMessageBox,
    questionFileChooser,
    questionFolderChooser,
    questionPopupMenu,
};

struct SRecordedQuestion {
    EQuestionKind kind = questionMessageBox;
    QWidget* owner = nullptr;
    CString text;    // message text, or the folder chooser's title
    CString caption; // message caption
    unsigned flags = 0;
    SFileChooserRequest file; // file choosers
    CString initialFolder;    // folder choosers
    bool newStyle = false;
    QMenu* menu = nullptr;
};

class CScriptedUserDialogs : public IUserDialogs {
public:
    CScriptedUserDialogs();
    ~CScriptedUserDialogs() override;
    CScriptedUserDialogs(const CScriptedUserDialogs&) = delete;
    CScriptedUserDialogs& operator=(const CScriptedUserDialogs&) = delete;

    void QueueMessageResult(int result) { m_messageResults.push_back(result); }
    // Paths the next file chooser returns (as the chooser gives them: full paths).
    void QueueFiles(std::initializer_list<CString> paths);
    void QueueFiles(const std::vector<CString>& paths);
    void QueueFolder(const CString& path) { m_folders.push_back(path); }
    // The next file or folder chooser is cancelled.
    void QueueFileCancel() { m_files.push_back(std::nullopt); }
    void QueueFolderCancel() { m_folders.push_back(std::nullopt); }
    void QueueMenuChoice(int commandId) { m_menuChoices.push_back(commandId); }

    const TArray<SRecordedQuestion>& GetQuestions() const { return m_questions; }
    int CountQuestions(EQuestionKind kind) const;
    // The last question of a kind, null when none was asked.
    const SRecordedQuestion* GetLastQuestion(EQuestionKind kind) const;
    void Clear();

    int RunMessageBox(QWidget* owner, const CString& text, const CString& caption, unsigned flags) override;
    bool RunFileChooser(QWidget* owner, const SFileChooserRequest& request, TArray<CString>& paths) override;
    bool RunFolderChooser(QWidget* owner, const CString& title, const CString& initialFolder, bool newStyle,
                          CString& path) override;
    int RunPopupMenu(QMenu* menu, int screenX, int screenY) override;

private:
    IUserDialogs* m_previous;
    TArray<SRecordedQuestion> m_questions;
    std::deque<int> m_messageResults;
    std::deque<std::optional<TArray<CString>>> m_files;
    std::deque<std::optional<CString>> m_folders;
    std::deque<int> m_menuChoices;
};
