#include "QtSingleApplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Wire format: a big-endian 32-bit byte count, the message in UTF-8; the
// running instance answers one byte once it holds the whole message.
constexpr int kHeaderBytes = 4;
constexpr char kAck = 0x06;
// A start-up message is a short text; anything larger is not ours.
constexpr quint32 kMaxMessageBytes = 1u << 20;
// A peer that connects and then sends nothing is dropped after this.
constexpr int kIdleConnectionMs = 10000;
constexpr int kConnectRetryMs = 50;

// The folder must be ours alone: anyone who could write there could answer in
// place of the running instance or keep the program from starting.
bool IsPrivateFolder(const QString& path) {
  if (path.isEmpty()) {
    return false;
  }
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// The user's runtime folder, or a private folder of our own in the temp folder
// when the session has none.
QString RuntimeFolder() {
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (IsPrivateFolder(xdg)) {
    return xdg;
  }
  const QString own = QDir::tempPath() + QStringLiteral("/zor-runtime-%1").arg(::getuid());
  const QByteArray native = QFile::encodeName(own);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return QString();
  }
  return IsPrivateFolder(own) ? own : QString();
}

// One key per program file and user.
QString InstanceKey() {
  const QString path = QCoreApplication::applicationFilePath();
  const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
  const QString name = QFileInfo(path).fileName().left(32);
  return QStringLiteral("%1-%2-%3").arg(name, QString::fromLatin1(hash)).arg(::getuid());
}

}  // namespace

class QtSingleApplication::Private {
public:
  QString socketPath;
  std::unique_ptr<QLockFile> lock;
  QLocalServer* server = nullptr;
  bool running = false;
  QPointer<QWidget> activationWindow;
  bool activateOnMessage = false;
  QHash<QLocalSocket*, QByteArray> pending;
};

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool GUIenabled)
    : QApplication(argc, argv, GUIenabled), d(std::make_unique<Private>()) {
  const QString folder = RuntimeFolder();
  const QString base = folder + QLatin1Char('/') + InstanceKey();
  if (folder.isEmpty() || QFile::encodeName(base + QStringLiteral(".socket")).size() >=
                              static_cast<int>(sizeof(sockaddr_un::sun_path))) {
    qWarning("QtSingleApplication: no private runtime folder; running without the single-instance check");
    return;
  }
  d->socketPath = base + QStringLiteral(".socket");

  // The lock is held for the process's whole life, so two starts at the same
  // moment cannot both become the running instance. A lock left by a crashed
  // process names a process that no longer exists, which QLockFile takes as
  // stale; the age limit is off because a long-running instance is not stale.
  d->lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
  d->lock->setStaleLockTime(0);
  if (!d->lock->tryLock(0)) {
    d->running = d->lock->error() == QLockFile::LockFailedError;
    if (!d->running) {
      qWarning("QtSingleApplication: cannot take the instance lock; running without the single-instance check");
    }
    d->lock.reset();
    return;
  }

  // Whatever socket file is there was left by a crashed instance.
  QLocalServer::removeServer(d->socketPath);
  d->server = new QLocalServer(this);
  d->server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!d->server->listen(d->socketPath)) {
    qWarning("QtSingleApplication: cannot listen for messages: %s", qPrintable(d->server->errorString()));
    return;
  }
  connect(d->server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnections);
}

QtSingleApplication::~QtSingleApplication() {
  // The connections' handlers use d, so they go before it.
  delete d->server;
}

bool QtSingleApplication::isRunning() const {
  return d->running;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout) {
  const QByteArray payload = message.toUtf8();
  if (!d->running || static_cast<quint32>(payload.size()) > kMaxMessageBytes) {
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  const auto remaining = [&clock, timeout]() { return static_cast<int>(std::max<qint64>(0, timeout - clock.elapsed())); };

  // The running instance may hold the lock but not listen yet (it is starting).
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(d->socketPath);
    if (socket.waitForConnected(remaining())) {
      break;
    }
    socket.abort();
    if (remaining() == 0) {
      return false;
    }
    QThread::msleep(static_cast<unsigned long>(std::min(kConnectRetryMs, remaining())));
  }

  QByteArray frame(kHeaderBytes, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
  frame.append(payload);
  socket.write(frame);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(remaining())) {
      return false;
    }
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(remaining())) {
      return false;
    }
  }
  char answer = 0;
  return socket.getChar(&answer) && answer == kAck;
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
  d->activationWindow = window;
  d->activateOnMessage = activateOnMessage;
}

QWidget* QtSingleApplication::activationWindow() const {
  return d->activationWindow;
}

void QtSingleApplication::activateWindow() {
  QWidget* window = d->activationWindow;
  if (!window) {
    return;
  }
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

void QtSingleApplication::acceptConnections() {
  while (QLocalSocket* socket = d->server->nextPendingConnection()) {
    d->pending.insert(socket, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readMessage(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket]() { dropConnection(socket); });
    QTimer::singleShot(kIdleConnectionMs, socket, [this, socket]() { dropConnection(socket); });
    readMessage(socket);
  }
}

void QtSingleApplication::dropConnection(QLocalSocket* socket) {
  d->pending.remove(socket);
  socket->abort();
  socket->deleteLater();
}

void QtSingleApplication::readMessage(QLocalSocket* socket) {
  const auto it = d->pending.find(socket);
  if (it == d->pending.end()) {
    return;
  }
  QByteArray& buffer = it.value();
  buffer.append(socket->readAll());
  if (buffer.size() < kHeaderBytes) {
    return;
  }
  const quint32 length = qFromBigEndian<quint32>(buffer.constData());
  if (length > kMaxMessageBytes) {
    dropConnection(socket);
    return;
  }
  if (static_cast<quint32>(buffer.size() - kHeaderBytes) < length) {
    return;
  }
  const QString message = QString::fromUtf8(buffer.constData() + kHeaderBytes, static_cast<int>(length));
  d->pending.remove(socket);
  // Answer, and push the answer out, before anyone handles the message: a
  // handler that blocks or opens a dialog must not make the sender give up.
  socket->putChar(kAck);
  socket->flush();
  socket->disconnectFromServer();

  emit messageReceived(message);
  if (d->activateOnMessage) {
    activateWindow();
  }
}
