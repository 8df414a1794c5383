/*
 * Gives the drive its surroundings: an Xvfb server and the game as child processes, and an X
 * client connection that sends input to the game's window and watches it. A session must be opened
 * and its window found before the other calls, which work on that window. Input requests are
 * flushed without waiting for the game to react, so callers pace themselves with WaitFrames.
 * Frames are counted from damage events, which are taken off the queue in Pump alone.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace windowdrive {

namespace {

// The steady clock keeps the deadlines right when the system time is changed.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

// --- the virtual display -------------------------------------------------------------------

bool VirtualDisplay::Start(int width, int height, std::string* error) {
  // A second Start must not leave the first server running.
  Stop();
  int fds[2];
  if (pipe(fds) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb picks a free display itself and writes its number to this descriptor, so drives running
  // side by side do not collide. The child inherits the pipe's write end across exec.
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's copy of the write end left open, read would never see end of file when Xvfb
  // dies.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // Xvfb writes its display number once it listens; a loaded machine can take a while.
  std::string number;
  const double deadline = Now() + 60.0;
  while (Now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) {
      int status = 0;
      // Each quiet 200 ms is a chance to notice that the server has died. Once it is reaped, pid_
      // is cleared so that Stop cannot signal a process that has since been given the same id.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      continue;
    }
    char c = 0;
    const ssize_t n = read(fds[0], &c, 1);
    // The number arrives a byte at a time: '1', '2' and a newline give the display name ":12". End
    // of file without a digit counts as a failed start.
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    if (error) *error = "Xvfb did not start (is the xvfb package installed?)";
    Stop();
    return false;
  }
  name_ = ":" + number;
  return true;
}

// SIGTERM lets Xvfb remove its lock file and socket; SIGKILL follows only after ten seconds.
void VirtualDisplay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const double deadline = Now() + 10.0;
    while (waitpid(pid_, &status, WNOHANG) == 0 && Now() < deadline) Sleep(0.02);
    // If the loop above already reaped the child, this call returns -1 rather than 0, and no
    // second signal is sent.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
  name_.clear();
}

// --- the game's process ----------------------------------------------------------------------

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& log, std::string* error) {
  if (argv.empty()) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // putenv keeps the pointer it is given, hence the copy, which is not freed. Only the child's
    // environment changes.
    for (const std::string& kv : env) putenv(strdup(kv.c_str()));
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a usable path. Start has already returned
    // true by then: a failure here shows up only as exit code 127 and a window that never appears.
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  reaped_ = false;
  return true;
}

// Reaps the child as soon as it has ended and keeps its status. Later calls see reaped_ and do not
// wait on that id again.
bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int ChildProcess::Wait(double timeoutSeconds) {
  const double deadline = Now() + timeoutSeconds;
  while (Running() && Now() < deadline) Sleep(0.02);
  if (!reaped_) return -1;
  // A game ended by a signal has no exit code and gives -1, the same as a timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::Kill() {
  // Going through Running makes sure the id still belongs to an unreaped child before it is
  // signalled.
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
}

// --- pictures --------------------------------------------------------------------------------

bool Image::SavePng(const std::filesystem::path& path) const {
  if (width <= 0 || height <= 0) return false;
  // Rows are packed RGB without padding, so a 540-pixel row is 1620 bytes.
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

// --- the X connection ------------------------------------------------------------------------

struct XSession::Impl {
  Display* dpy = nullptr;
  ::Window win = 0;
  ::Window decoy = 0;
  Damage damage = 0;
  // The extension's first event number, assigned by the server; damage events arrive as an offset
  // from it.
  int damageEvent = 0;
  std::uint64_t frames = 0;

  void Pump() {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (damage && e.type == damageEvent + XDamageNotify) {
        ++frames;
        // The server reports only when the damage goes from empty to non-empty, so without this
        // reset no second event would come. Frames presented before the reset merge into one, and
        // the count can fall short of the real number.
        XDamageSubtract(dpy, damage, None, None);
      }
    }
  }
};

XSession::XSession() : impl_(new Impl) {}

XSession::~XSession() {
  if (impl_->dpy) {
    // The damage object and the decoy were made on this connection and go before it closes. The
    // game's window belongs to the game and is left alone.
    if (impl_->damage) XDamageDestroy(impl_->dpy, impl_->damage);
    if (impl_->decoy) XDestroyWindow(impl_->dpy, impl_->decoy);
    XCloseDisplay(impl_->dpy);
  }
  delete impl_;
}

namespace {
// The game's window goes away when the game ends; requests about it then fail harmlessly.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool XSession::Open(const std::string& display, std::string* error) {
  // Xlib's default handler ends the whole process on an error. The replacement applies to every
  // connection in the process.
  XSetErrorHandler(IgnoreXErrors);
  impl_->dpy = XOpenDisplay(display.c_str());
  if (!impl_->dpy) {
    if (error) *error = "cannot connect to the X display " + display;
    return false;
  }
  int event = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl_->dpy, &event, &err, &major, &minor)) {
    if (error) *error = "the X server has no XTEST extension";
    return false;
  }
  if (!XDamageQueryExtension(impl_->dpy, &impl_->damageEvent, &err)) {
    if (error) *error = "the X server has no DAMAGE extension";
    return false;
  }
  return true;
}

namespace {

bool TitleMatches(Display* dpy, ::Window w, const std::string& title) {
  char* name = nullptr;
  bool match = false;
  // Only an exact title matches, and an untitled window leaves name null.
  if (XFetchName(dpy, w, &name) && name) match = title == name;
  if (name) XFree(name);
  return match;
}

::Window FindViewable(Display* dpy, ::Window parent, const std::string& title) {
  ::Window root = 0, up = 0, *kids = nullptr;
  unsigned n = 0;
  // Looks at direct children only. That is enough because no window manager is started on this
  // display to wrap the window in a frame. Xlib allocates the list, so it is freed below.
  if (!XQueryTree(dpy, parent, &root, &up, &kids, &n)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && TitleMatches(dpy, kids[i], title))
      found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

bool XSession::FindWindow(const std::string& title, double timeoutSeconds, std::string* error) {
  Display* dpy = impl_->dpy;
  const double deadline = Now() + timeoutSeconds;
  while (!impl_->win && Now() < deadline) {
    impl_->win = FindViewable(dpy, DefaultRootWindow(dpy), title);
    if (!impl_->win) Sleep(0.05);
  }
  if (!impl_->win) {
    if (error) *error = "no window titled '" + title + "' appeared";
    return false;
  }
  // The size is read once and later used by Screenshot, so the window must keep it.
  XWindowAttributes a;
  XGetWindowAttributes(dpy, impl_->win, &a);
  width_ = a.width;
  height_ = a.height;
  impl_->damage = XDamageCreate(dpy, impl_->win, XDamageReportNonEmpty);
  // Somewhere for the focus to go when the test switches away, as to another application.
  impl_->decoy = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  // X refuses to give the focus to a window that is not viewable, so the decoy has to be mapped.
  XMapWindow(dpy, impl_->decoy);
  // With no window manager to hand out the focus, the game's window is given it here, or key
  // presses would not reach it.
  Refocus();
  XSync(dpy, False);
  return true;
}

std::uint64_t XSession::frames() {
  impl_->Pump();
  return impl_->frames;
}

bool XSession::WaitFrames(int n, double stallSeconds) {
  const std::uint64_t target = frames() + std::uint64_t(n > 0 ? n : 0);
  std::uint64_t seen = impl_->frames;
  // The stall timer restarts with every new frame, so it limits the gap between frames and not the
  // whole wait. With a limit of 30 s, 75 frames at one a second still succeed.
  double lastProgress = Now();
  while (frames() < target) {
    if (impl_->frames != seen) {
      seen = impl_->frames;
      lastProgress = Now();
    }
    if (Now() - lastProgress > stallSeconds) return false;
    // Sleeps until the server sends something, for at most 20 ms, so that the loop neither spins
    // nor misses its stall check.
    pollfd p{ConnectionNumber(impl_->dpy), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return true;
}

void XSession::MoveTo(double x, double y) {
  Display* dpy = impl_->dpy;
  int rx = 0, ry = 0;
  ::Window child = 0;
  // XTEST motion takes root coordinates, so the point is moved by the window's place on the
  // screen. Adding 0.5 rounds to the nearest pixel: 269.6 becomes 270.
  XTranslateCoordinates(dpy, impl_->win, DefaultRootWindow(dpy), int(x + 0.5), int(y + 0.5), &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XFlush(dpy);
}

void XSession::Press() {
  // Button 1 stays down until Release is called, across moves and changes of focus.
  XTestFakeButtonEvent(impl_->dpy, 1, True, CurrentTime);
  XFlush(impl_->dpy);
}

void XSession::Release() {
  XTestFakeButtonEvent(impl_->dpy, 1, False, CurrentTime);
  XFlush(impl_->dpy);
}

void XSession::Key(const char* keysymName) {
  const KeyCode code = XKeysymToKeycode(impl_->dpy, XStringToKeysym(keysymName));
  // Fake keys go to whichever window has the focus, so the game's window must hold it.
  XTestFakeKeyEvent(impl_->dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(impl_->dpy, code, False, CurrentTime);
  XFlush(impl_->dpy);
}

void XSession::Unfocus() {
  // The game's window loses the focus as it would to another application, while a held mouse
  // button stays held.
  XSetInputFocus(impl_->dpy, impl_->decoy, RevertToParent, CurrentTime);
  XFlush(impl_->dpy);
}

void XSession::Refocus() {
  XSetInputFocus(impl_->dpy, impl_->win, RevertToParent, CurrentTime);
  XFlush(impl_->dpy);
}

void XSession::Close() {
  Display* dpy = impl_->dpy;
  // Sends the message a window manager sends for its close button, so the game can shut down by
  // itself. With an empty event mask it goes to the client that created the window.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = impl_->win;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, impl_->win, False, NoEventMask, &e);
  XFlush(dpy);
}

bool XSession::Screenshot(Image& out) {
  Display* dpy = impl_->dpy;
  // The window must be viewable and wholly on the screen, otherwise the server refuses the request
  // and the result is null.
  XImage* img = XGetImage(dpy, impl_->win, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
  if (!img) return false;
  out.width = width_;
  out.height = height_;
  out.rgb.resize(std::size_t(width_) * height_ * 3);
  // Finds how far a channel sits from bit 0, so the copy follows the server's own channel order: a
  // mask of 0xff0000 gives 16.
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      // At width 540, the pixel x = 5, y = 2 starts at byte (2 * 540 + 5) * 3 = 3255.
      std::uint8_t* o = &out.rgb[(std::size_t(y) * width_ + x) * 3];
      o[0] = std::uint8_t((px & img->red_mask) >> rs);
      o[1] = std::uint8_t((px & img->green_mask) >> gs);
      o[2] = std::uint8_t((px & img->blue_mask) >> bs);
    }
  }
  XDestroyImage(img);
  // Counts a frame presented during the copy and arms the damage report again.
  impl_->Pump();
  return true;
}

}  // namespace windowdrive
