/* orvex-test-input.so: a pointer and a keyboard for weston's headless compositor, driven by
 * the end-to-end tests.
 *
 *   weston --modules=/path/to/orvex-test-input.so ...
 *
 * Adds a seat with a pointer and a keyboard and reads commands, one a line, from the FIFO
 * $XDG_RUNTIME_DIR/orvex-test-input, which it creates:
 *
 *   motion X Y    the pointer to (X, Y) in the compositor's global coordinates
 *   press         the primary button down
 *   release       the primary button up
 *   key CODE      the key of evdev code CODE pressed and released (1 is Escape)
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
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void weston_seat_release(struct weston_seat *seat);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time,
			    double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
		   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
		enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]);

struct test_input {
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
run_command(struct test_input *input, const char *command)
{
	struct timespec now;
	double x, y;
	unsigned int key;

	weston_compositor_get_time(&now);
	if (sscanf(command, "key %u", &key) == 1) {
		notify_key(&input->seat, &now, key, WL_KEYBOARD_KEY_STATE_PRESSED,
			   STATE_UPDATE_AUTOMATIC);
		notify_key(&input->seat, &now, key, WL_KEYBOARD_KEY_STATE_RELEASED,
			   STATE_UPDATE_AUTOMATIC);
		return;
	}
	if (sscanf(command, "motion %lf %lf", &x, &y) == 2) {
		notify_motion_absolute(&input->seat, &now, x, y);
	} else if (strcmp(command, "press") == 0) {
		notify_button(&input->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
	} else if (strcmp(command, "release") == 0) {
		notify_button(&input->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
	} else {
		weston_log("orvex-test-input: unknown command '%s'\n", command);
		return;
	}
	notify_pointer_frame(&input->seat);
}

static int
readable(int fd, uint32_t mask, void *data)
{
	struct test_input *input = data;
	char buffer[1024];
	ssize_t count;

	(void)mask;
	while ((count = read(fd, buffer, sizeof buffer)) > 0) {
		for (ssize_t index = 0; index < count; ++index) {
			char c = buffer[index];
			if (c == '\n') {
				input->line[input->length] = '\0';
				run_command(input, input->line);
				input->length = 0;
			} else if (input->length + 1 < sizeof input->line) {
				input->line[input->length++] = c;
			}
		}
	}
	return 0;
}

static void
destroyed(struct wl_listener *listener, void *data)
{
	struct test_input *input = wl_container_of(listener, input, destroy);

	(void)data;
	wl_list_remove(&input->destroy.link);
	wl_event_source_remove(input->source);
	close(input->fd);
	unlink(input->path);
	weston_seat_release(&input->seat);
	free(input);
}

WL_EXPORT int
wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	struct test_input *input;

	(void)argc;
	(void)argv;
	if (runtime == NULL) {
		weston_log("orvex-test-input: no XDG_RUNTIME_DIR\n");
		return -1;
	}
	input = calloc(1, sizeof *input);
	if (input == NULL)
		return -1;
	input->compositor = compositor;
	snprintf(input->path, sizeof input->path, "%s/orvex-test-input", runtime);
	unlink(input->path);
	if (mkfifo(input->path, 0600) < 0) {
		weston_log("orvex-test-input: %s: %s\n", input->path, strerror(errno));
		free(input);
		return -1;
	}
	/* Open for writing too, so that a writer closing it never ends the input. */
	input->fd = open(input->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (input->fd < 0) {
		weston_log("orvex-test-input: %s: %s\n", input->path, strerror(errno));
		free(input);
		return -1;
	}
	weston_seat_init(&input->seat, compositor, "orvex-test");
	weston_seat_init_pointer(&input->seat);
	weston_seat_init_keyboard(&input->seat, NULL);
	input->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display),
					       input->fd, WL_EVENT_READABLE, readable, input);
	input->destroy.notify = destroyed;
	wl_signal_add(&compositor->destroy_signal, &input->destroy);
	weston_log("orvex-test-input: reading %s\n", input->path);
	return 0;
}
