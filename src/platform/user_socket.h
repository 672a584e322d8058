#pragma once
// Local sockets that only this user can reach. They live in a folder of the user's
// own (the runtime folder when it is private, else one under the user's cache folder,
// made 0700), never under a name in the shared temporary folder that another user
// could take first. Both ends check who is at the other end (SO_PEERCRED): a listener
// drops another user's connection unread, a caller sends nothing to another user's
// listener.
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace zev::usersocket {

// Why `folder` is not private to this user (empty when it is): it must be a real
// folder (not a link), owned by the user, with no rights for group or others.
QString folderRefusal(const QString& folder);

// The folder for this user's sockets: XDG_RUNTIME_DIR when it is set and private,
// else $XDG_CACHE_HOME (or $HOME/.cache) + "/zev-radazivi", made 0700 when missing.
// RuntimeError 75 naming the folder and the reason when no private folder can be had.
QString socketFolder();

// A socket named `fileName` in socketFolder(); empty when there is no private folder.
QString socketPath(const QString& fileName);

// True when the process at the other end of the connected socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket);

// Connects to `name` and checks the listener's user. Connected: true. Nothing
// listens, or the folder of `name` is not private, or another user listens: false,
// the socket aborted, and `why` (when given) says which.
enum class Reach { Connected, NoListener, Refused };
Reach connectToThisUser(QLocalSocket& socket, const QString& name, int timeoutMs, QString* why = nullptr);

// Listens on `name` when its folder is private; a socket file nobody answers on is
// replaced. False (with `why`) otherwise.
bool listenPrivately(QLocalServer& server, const QString& name, QString* why = nullptr);

// The next pending connection of this user; another user's are aborted unread.
QLocalSocket* nextConnectionOfThisUser(QLocalServer& server);

}  // namespace zev::usersocket
