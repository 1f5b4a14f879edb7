// The user's words as removable tags in a wrapping row.
//
//   auto* tags = new tamo::ui::Tags(words, [&](const QString& word) { drop(word); });
//   tags->setWords(newWords);   // keeps the tags of words still there
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>

namespace tamo::ui {

class FlowLayout;
class Tag;

class Tags : public QWidget {
public:
    Tags(const QStringList& words, std::function<void(const QString&)> remove, QWidget* parent = nullptr);

    // Equal words share one tag.
    void setWords(const QStringList& words);
    QList<Tag*> tags() const;

private:
    std::function<void(const QString&)> remove_;
    FlowLayout* flow_;
    std::map<QString, Tag*> byWord_;
};

}  // namespace tamo::ui
