// session_client LOG [REFUSE_FILE]: a program of the session, as an editor with unsaved work
// would be one, for the session manager tests. It registers with the session manager through
// Qt's session management (XSMP), writes "asked" to LOG for each save request, and while
// REFUSE_FILE exists cancels the end of the session, writing "refused". It writes "ended" when
// the session ends it. Like most programs it leaves Qt's restart hint as it is, so that a
// session saved at its end would start it again.
#include <QFile>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTextStream>

namespace {

void note(const QString& log, const char* line) {
  QFile file(log);
  if (file.open(QIODevice::Append | QIODevice::Text)) {
    QTextStream(&file) << line << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    return 2;
  }
  const QString log = args.at(1);
  const QString refuse = args.size() > 2 ? args.at(2) : QString();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, [&](QSessionManager& manager) {
    note(log, "asked");
    if (!refuse.isEmpty() && QFile::exists(refuse) && manager.allowsInteraction()) {
      note(log, "refused");
      // Not released: Qt ends the interaction once this returns, and sends the cancellation
      // with that end. Released here, the interaction would end first without one, and the
      // session manager could go on ending the session before the cancellation that follows.
      manager.cancel();
    }
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { note(log, "ended"); });
  note(log, app.isSessionRestored() || !qEnvironmentVariableIsSet("SESSION_MANAGER") ? "unmanaged"
                                                                                     : "started");
  return QGuiApplication::exec();
}
