#include "core/gpu.h"

#include "core/log.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

namespace korvo {
namespace {

// The NVX memory query; drivers without it (llvmpipe) report no dedicated memory.
constexpr GLenum dedicatedVideoMemoryKb = 0x9047;

bool hasExtension(const char* list, std::string_view name)
{
    std::string_view all = list ? list : "";
    while (!all.empty()) {
        const size_t end = all.find(' ');
        if (all.substr(0, end) == name)
            return true;
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    return false;
}

// Picks an 8-bit RGB configuration that can render with desktop OpenGL; with a window system it
// must also draw to windows through a visual the X server has.
EGLConfig chooseConfig(EGLDisplay display, GpuDisplay kind)
{
    const EGLint attributes[] = {
        EGL_SURFACE_TYPE, kind == GpuDisplay::x11 ? EGL_WINDOW_BIT : 0,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_NONE,
    };
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0)
        return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, attributes, configs.data(), count, &count);
    for (EGLConfig config : configs) {
        EGLint red = 0, green = 0, blue = 0, visual = 0;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual);
        if (red == 8 && green == 8 && blue == 8 && (kind == GpuDisplay::surfaceless || visual != 0))
            return config;
    }
    return nullptr;
}

EGLContext createCoreContext(EGLDisplay display, EGLConfig config, int version, EGLContext shareWith)
{
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, version / 10,
        EGL_CONTEXT_MINOR_VERSION, version % 10,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE,
    };
    return eglCreateContext(display, config, shareWith, attributes);
}

} // namespace

void GpuContextLock::lock()
{
    mutex_.lock();
    if (depth_++ == 0)
        bind();
}

bool GpuContextLock::try_lock()
{
    if (!mutex_.try_lock())
        return false;
    if (depth_++ == 0)
        bind();
    return true;
}

void GpuContextLock::unlock()
{
    if (--depth_ == 0)
        restore();
    mutex_.unlock();
}

void GpuContextLock::bind()
{
    if (context_ == EGL_NO_CONTEXT)
        return;
    // The client API is per-thread state in EGL, and this thread may never have chosen one; the
    // current context is asked for after it, since EGL answers for the bound API only.
    eglBindAPI(EGL_OPENGL_API);
    previous_ = {eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                 eglGetCurrentContext()};
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void GpuContextLock::restore()
{
    if (context_ == EGL_NO_CONTEXT)
        return;
    // Making another binding current flushes the GPU context, so what was issued under the lock
    // runs even when the next holder is another thread.
    if (previous_.context == EGL_NO_CONTEXT)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    else
        eglMakeCurrent(previous_.display, previous_.draw, previous_.read, previous_.context);
    previous_ = {};
}

Gpu::~Gpu()
{
    release();
}

void Gpu::release()
{
    {
        std::lock_guard lock(contextLock.mutex_);
        contextLock.display_ = EGL_NO_DISPLAY;
        contextLock.context_ = EGL_NO_CONTEXT;
    }
    if (context_ != EGL_NO_CONTEXT)
        eglDestroyContext(display_, context_);
    // The display itself stays initialised: EGL hands out the same display for the process's
    // life, and terminating it unloads the driver along with state it keeps until exit.
    if (display_ != EGL_NO_DISPLAY)
        eglReleaseThread();
    display_ = EGL_NO_DISPLAY;
    config_ = nullptr;
    context_ = EGL_NO_CONTEXT;
    glVersion_ = 0;
    renderer_.clear();
}

bool Gpu::fail(std::string reason)
{
    log("gpu", "{}", reason);
    error_ = std::move(reason);
    release();
    return false;
}

bool Gpu::initialize(GpuDisplay displayKind)
{
    release();
    error_.clear();

    // Asked first: with no EGL driver installed, libepoxy aborts on calls no driver provides.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char* platformExtension =
        displayKind == GpuDisplay::x11 ? "EGL_KHR_platform_x11" : "EGL_MESA_platform_surfaceless";
    if (!hasExtension(clientExtensions, "EGL_EXT_platform_base") || !hasExtension(clientExtensions, platformExtension))
        return fail(fmt::format("No EGL driver offers {}", platformExtension));
    const EGLenum platform = displayKind == GpuDisplay::x11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_SURFACELESS_MESA;
    display_ = eglGetPlatformDisplayEXT(platform, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY)
        return fail(fmt::format("eglGetPlatformDisplayEXT failed: 0x{:04X}", eglGetError()));
    if (!eglInitialize(display_, nullptr, nullptr)) {
        const EGLint code = eglGetError();
        display_ = EGL_NO_DISPLAY;
        return fail(fmt::format("eglInitialize failed: 0x{:04X}", code));
    }
    if (!hasExtension(eglQueryString(display_, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        return fail("EGL has no surfaceless contexts");
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail(fmt::format("eglBindAPI(OpenGL) failed: 0x{:04X}", eglGetError()));

    config_ = chooseConfig(display_, displayKind);
    if (!config_)
        return fail("No 8-bit RGB OpenGL configuration");

    for (const int version : {45, 33}) {
        context_ = createCoreContext(display_, config_, version, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) {
            glVersion_ = version;
            break;
        }
    }
    if (context_ == EGL_NO_CONTEXT)
        return fail(fmt::format("eglCreateContext failed: 0x{:04X}", eglGetError()));

    {
        std::lock_guard lock(contextLock.mutex_);
        contextLock.display_ = display_;
        contextLock.context_ = context_;
    }

    int64_t videoMemoryKb = 0;
    {
        std::lock_guard lock(contextLock);
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer_ = name ? name : "unknown";
        if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
            GLint kb = 0;
            glGetIntegerv(dedicatedVideoMemoryKb, &kb);
            videoMemoryKb = kb;
        }
    }
    log("gpu", "Adapter: {} ({} MB VRAM)", renderer_, videoMemoryKb / 1024);
    return true;
}

EGLContext Gpu::createSharedContext() const
{
    if (context_ == EGL_NO_CONTEXT)
        return EGL_NO_CONTEXT;
    eglBindAPI(EGL_OPENGL_API);
    return createCoreContext(display_, config_, glVersion_, context_);
}

} // namespace korvo
