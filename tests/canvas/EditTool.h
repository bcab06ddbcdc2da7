#pragma once

#include "canvas/AbstractTool.h"
#include "canvas/ImageChangeCommand.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <vector>

// A tool for tests: counts what the canvas calls and makes edits the way the
// real tools do (command first, then the pixels, then setRect and push).
class EditTool : public AbstractTool {
public:
    explicit EditTool(ScribbleArea* canvas, bool ownCursor = true)
        : AbstractTool(canvas)
        , ownCursor(ownCursor)
    {
    }

    void mousePress(QMouseEvent* event) override { presses.push_back(event->button()); }
    void mouseMove(QMouseEvent*) override { ++moves; }
    void mouseRelease(QMouseEvent*) override { ++releases; }
    void paint(QPainter* painter) override
    {
        ++paints;
        paintTransform = painter->transform();
    }
    void keyPress(QKeyEvent*) override { ++keys; }
    void activate() override { calls.push_back("activate"); }
    void imagesChanged() override { calls.push_back("imagesChanged"); }
    void updateCursor() override
    {
        calls.push_back("updateCursor");
        if (ownCursor)
            canvas->setCursor(Qt::CrossCursor);
        else
            AbstractTool::updateCursor();
    }

    // Marks r in the mask, composes it with the view outline and records one undo step.
    void edit(const QRect& r)
    {
        auto* command = new ImageChangeCommand(canvas);
        QRect clipped = r;
        canvas->clipToImage(clipped);
        QPainter painter(canvas->maskImage());
        painter.fillRect(clipped, Qt::red);
        painter.end();
        compose(canvas->workingImage(), canvas->view(), canvas->maskImage(), clipped, canvas->viewOutline());
        command->setRect(r);
        canvas->undo()->push(command);
        canvas->maskImage()->fill(0);
    }

    bool ownCursor;
    std::vector<Qt::MouseButton> presses;
    int moves = 0;
    int releases = 0;
    int paints = 0;
    int keys = 0;
    QTransform paintTransform;
    std::vector<QString> calls;
};
