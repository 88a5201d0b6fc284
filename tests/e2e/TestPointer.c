/* orvex-test-pointer.so: a pointer for weston's headless compositor, driven by the
 * end-to-end tests.
 *
 *   weston --modules=/path/to/orvex-test-pointer.so ...
 *
 * Adds a seat with a pointer and reads commands, one a line, from the FIFO
 * $XDG_RUNTIME_DIR/orvex-test-pointer, which it creates:
 *
 *   motion X Y    the pointer to (X, Y) in the compositor's global coordinates
 *   press         the primary button down
 *   release       the primary button up
 *
 * Each command goes through the compositor's input path as a device's would, so the shell's
 * bindings, grabs and interactive moves see it. Lines written at once are handled at once, so
 * a double click written in one go is one no matter how busy the machine is. */
#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <wayland-server.h>

/* Exported by libweston 10 but declared only in its private backend header. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor,
		      const char *name);
int weston_seat_init_pointer(struct weston_seat *seat);
void weston_seat_release(struct weston_seat *seat);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time,
			    double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
		   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat *seat);

int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]);

struct test_pointer {
	struct weston_compositor *compositor;
	struct weston_seat seat;
	struct wl_event_source *source;
	struct wl_listener destroy;
	int fd;
	char path[4096];
	char line[256];
	size_t length;
};

static void
run_command(struct test_pointer *pointer, const char *command)
{
	struct timespec now;
	double x, y;

	weston_compositor_get_time(&now);
	if (sscanf(command, "motion %lf %lf", &x, &y) == 2) {
		notify_motion_absolute(&pointer->seat, &now, x, y);
	} else if (strcmp(command, "press") == 0) {
		notify_button(&pointer->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
	} else if (strcmp(command, "release") == 0) {
		notify_button(&pointer->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
	} else {
		weston_log("orvex-test-pointer: unknown command '%s'\n", command);
		return;
	}
	notify_pointer_frame(&pointer->seat);
}

static int
readable(int fd, uint32_t mask, void *data)
{
	struct test_pointer *pointer = data;
	char buffer[1024];
	ssize_t count;

	(void)mask;
	while ((count = read(fd, buffer, sizeof buffer)) > 0) {
		for (ssize_t index = 0; index < count; ++index) {
			char c = buffer[index];
			if (c == '\n') {
				pointer->line[pointer->length] = '\0';
				run_command(pointer, pointer->line);
				pointer->length = 0;
			} else if (pointer->length + 1 < sizeof pointer->line) {
				pointer->line[pointer->length++] = c;
			}
		}
	}
	return 0;
}

static void
destroyed(struct wl_listener *listener, void *data)
{
	struct test_pointer *pointer = wl_container_of(listener, pointer, destroy);

	(void)data;
	wl_list_remove(&pointer->destroy.link);
	wl_event_source_remove(pointer->source);
	close(pointer->fd);
	unlink(pointer->path);
	weston_seat_release(&pointer->seat);
	free(pointer);
}

WL_EXPORT int
wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	struct test_pointer *pointer;

	(void)argc;
	(void)argv;
	if (runtime == NULL) {
		weston_log("orvex-test-pointer: no XDG_RUNTIME_DIR\n");
		return -1;
	}
	pointer = calloc(1, sizeof *pointer);
	if (pointer == NULL)
		return -1;
	pointer->compositor = compositor;
	snprintf(pointer->path, sizeof pointer->path, "%s/orvex-test-pointer", runtime);
	unlink(pointer->path);
	if (mkfifo(pointer->path, 0600) < 0) {
		weston_log("orvex-test-pointer: %s: %s\n", pointer->path, strerror(errno));
		free(pointer);
		return -1;
	}
	/* Open for writing too, so that a writer closing it never ends the input. */
	pointer->fd = open(pointer->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (pointer->fd < 0) {
		weston_log("orvex-test-pointer: %s: %s\n", pointer->path, strerror(errno));
		free(pointer);
		return -1;
	}
	weston_seat_init(&pointer->seat, compositor, "orvex-test");
	weston_seat_init_pointer(&pointer->seat);
	pointer->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display),
					       pointer->fd, WL_EVENT_READABLE, readable, pointer);
	pointer->destroy.notify = destroyed;
	wl_signal_add(&compositor->destroy_signal, &pointer->destroy);
	weston_log("orvex-test-pointer: reading %s\n", pointer->path);
	return 0;
}
