// The main window's progress bar: steps change its value at once but never
// paint inside the code that steps it; painting follows on the event loop.
#include "support/ClientFixture.h"

#include "app/Dialogs.h"
#include "session/CSession.h"

#include <QEvent>
#include <QProgressBar>

namespace {
// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

class ProgressTest : public ClientTest {
protected:
    QProgressBar* Bar() { return findControlAs<QProgressBar>(Main(), 1010); }
};

TEST_F(ProgressTest, StepsNeverPaintSynchronouslyButTheBarCatchesUp) {
    StartConnected();
    QProgressBar* bar = Bar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    PaintCounter counter;
    bar->installEventFilter(&counter);

    struct Case {
        int high;
        int steps;
        int expected; // the position after the steps (a step past the end wraps)
    };
    for (const Case c : {Case{100, 60, 60}, Case{3, 5, 1}, Case{2000, 2000, 2000}}) {
        settle(40); // earlier painting is done
        counter.paints = 0;
        Session().SetProgressRange(0, c.high);
        for (int i = 0; i < c.steps; ++i)
            Session().StepProgress();
        EXPECT_EQ(counter.paints, 0) << "painted inside the steps, range 0.." << c.high;
        EXPECT_EQ(bar->value(), c.expected);
        EXPECT_EQ(Main()->ProgressValue(), c.expected);
        EXPECT_TRUE(waitFor([&] { return counter.paints > 0; }))
            << "the bar was never repainted, range 0.." << c.high;
    }
    bar->removeEventFilter(&counter);
}

TEST_F(ProgressTest, TheBarIsHandedOnlyStepsThatMoveItByAHundredthInTheRangeAskedFor) {
    StartConnected();
    QProgressBar* bar = Bar();
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    int handed = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int) { ++handed; });
    constexpr int kHigh = 50'000;
    const int stride = (bar->width() + 99) / 100;
    Session().SetProgressRange(0, kHigh);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), kHigh);
    for (int i = 1; i <= kHigh; ++i) {
        Session().StepProgress();
        // Never more than a hundredth of the bar (in whole pixels) behind the exact step.
        ASSERT_LE(static_cast<std::int64_t>(i - bar->value()) * bar->width(),
                  std::int64_t{kHigh} * stride)
            << i;
        ASSERT_EQ(Main()->ProgressValue(), i);
    }
    EXPECT_EQ(bar->value(), kHigh) << "the end is always shown";
    EXPECT_LE(handed, bar->width() / stride + 2);
    EXPECT_LE(handed, 102);
    Session().StepProgress(); // past the end: back to the start at once
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ProgressTest, ProgressDialogStepsNeverPaintSynchronously) {
    StartConnected();
    Session().OpenProgressDialog();
    QDialog* window = m_app->ProgressDialog().Window();
    ASSERT_NE(window, nullptr);
    auto* bar = findControlAs<QProgressBar>(window, 1000);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    settle(40);
    PaintCounter counter;
    bar->installEventFilter(&counter);
    Session().SetProgressDialogRange(0, 500);
    for (int i = 0; i < 300; ++i)
        Session().StepProgressDialog();
    EXPECT_EQ(counter.paints, 0) << "painted inside the steps";
    EXPECT_EQ(bar->value(), 300);
    EXPECT_TRUE(waitFor([&] { return counter.paints > 0; })) << "the bar was never repainted";
    bar->removeEventFilter(&counter);
    Session().CloseProgressDialog();
}
