// The anchor of the start-up benchmark: the least a program can do to put a frame on the screen
// with the same stack Korvo uses (X11, EGL, Mesa's OpenGL): open a window, make a context, clear
// and present once, say so on standard error, then wait for SIGTERM and exit.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <csignal>
#include <cstdio>

int main()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return 1;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
        return 1;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
        return 1;
    EGLint visualId = 0;
    eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visualId);
    int visuals = 0;
    XVisualInfo* visual = XGetVisualInfo(x, VisualIDMask, &wanted, &visuals);
    if (!visual)
        return 1;
    const Window root = DefaultRootWindow(x);
    XSetWindowAttributes windowAttributes{};
    windowAttributes.colormap = XCreateColormap(x, root, visual->visual, AllocNone);
    const Window window = XCreateWindow(x, root, 0, 0, 1600, 972, 0, visual->depth, InputOutput, visual->visual,
                                        CWColormap, &windowAttributes);
    XStoreName(x, window, "Bare EGL window");
    XMapWindow(x, window);
    XFlush(x);

    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config, const_cast<Window*>(&window), nullptr);
    if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(display, surface, surface, context))
        return 1;
    glClearColor(0.055f, 0.043f, 0.086f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(display, surface);
    std::fputs("First frame presented\n", stderr);
    std::fflush(stderr);

    int received = 0;
    sigwait(&quit, &received);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    XDestroyWindow(x, window);
    XFree(visual);
    XCloseDisplay(x);
    return 0;
}
