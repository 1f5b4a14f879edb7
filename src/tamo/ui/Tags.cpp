/*
 * Keeps one tag per distinct word, in the order given: setWords() empties the layout, reuses the
 * tags it finds in the map, creates the missing ones and discards the rest.
 */
#include "tamo/ui/Tags.h"

#include "tamo/ui/FlowLayout.h"
#include "tamo/ui/Tag.h"

#include <QSet>

namespace tamo::ui {

Tags::Tags(const QStringList& words, std::function<void(const QString&)> remove, QWidget* parent)
    : QWidget(parent), remove_(std::move(remove)), flow_(new FlowLayout(6, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWords(words);
}

void Tags::setWords(const QStringList& words) {
    while (QLayoutItem* item = flow_->takeAt(0)) delete item;
    // Deleting the layout items above leaves their widgets alive. Tags still wanted move from
    // byWord_ to kept, so whatever remains in byWord_ after the loop is no longer needed.
    std::map<QString, Tag*> kept;
    for (const QString& word : words) {
        if (kept.count(word)) continue;
        Tag* tag = nullptr;
        if (auto found = byWord_.find(word); found != byWord_.end()) {
            tag = found->second;
            byWord_.erase(found);
        } else {
            tag = new Tag(word, [this, word] { if (remove_) remove_(word); }, this);
        }
        kept[word] = tag;
        flow_->addWidget(tag);
        tag->show();
    }
    // A tag may be the one whose cross is being pressed: let its event finish.
    for (auto& [word, tag] : byWord_) {
        tag->hide();
        tag->deleteLater();
    }
    byWord_ = std::move(kept);
    updateGeometry();
}

QList<Tag*> Tags::tags() const {
    // Read from the layout, because the map is sorted by word and not in display order.
    QList<Tag*> result;
    for (int i = 0; i < flow_->count(); ++i) result.append(static_cast<Tag*>(flow_->itemAt(i)->widget()));
    return result;
}

}  // namespace tamo::ui
