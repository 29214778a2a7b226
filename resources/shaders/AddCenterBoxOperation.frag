// The NUMCHANS input channels unchanged, followed by a mask channel: 1 inside the box [u_minCoord, u_maxCoord)
// given in normalised coordinates, 0 elsewhere. Pixel centres lie half a pixel inside the box's bounds, so the
// pixels are those of the integer bounds the operation computed.
uniform SAMPLER u_image;
uniform vec3 u_minCoord;
uniform vec3 u_maxCoord;

void main()
{
	vec3 coord = qv_outputCoord();
	vec4 values = texture(u_image, COORD(coord));
	values[NUMCHANS] = all(greaterThanEqual(coord, u_minCoord)) && all(lessThan(coord, u_maxCoord)) ? 1.0 : 0.0;
	qv_fragColor = values;
}
