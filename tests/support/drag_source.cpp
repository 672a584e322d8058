// A drag's source in a process of its own, as a file manager is: a small window at the
// given place on the X server; a press in it starts a drag of the given URLs that
// offers Copy and Move and proposes Move (what a file manager does within one disk).
// When the drag ends it writes the action it was told to standard output: "copy",
// "move", "link" or "ignore". It writes "ready" once its window is on the screen.
// The drag ends at the drop, before the target has read the data: the source stays
// and serves it, as a file manager would, until its standard input is closed.
// Usage: drag_source X Y URL...
#include <unistd.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace {

const char* actionName(Qt::DropAction a) {
  switch (a) {
    case Qt::CopyAction:
      return "copy";
    case Qt::MoveAction:
      return "move";
    case Qt::LinkAction:
      return "link";
    default:
      return "ignore";
  }
}

class Source : public QWidget {
 public:
  explicit Source(QList<QUrl> urls) : QWidget(nullptr, Qt::FramelessWindowHint), urls_(std::move(urls)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::darkBlue);
    setPalette(pal);
    setAutoFillBackground(true);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (started_) return;
    started_ = true;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls(urls_);
    drag->setMimeData(mime);
    const Qt::DropAction told = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    std::printf("%s\n", actionName(told));
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: drag_source X Y URL...\n");
    return 2;
  }
  QList<QUrl> urls;
  for (qsizetype i = 3; i < args.size(); ++i) urls << QUrl(args[i]);
  Source w(urls);
  w.setGeometry(args[1].toInt(), args[2].toInt(), 60, 60);
  w.show();
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!w.windowHandle() || !w.windowHandle()->isExposed()) return;
    ready.stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  ready.start(20);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[64];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
  });
  // A drag that never ends must not outlive the test that started it.
  QTimer::singleShot(60000, &app, [] {
    std::printf("timeout\n");
    std::exit(3);
  });
  return app.exec();
}
